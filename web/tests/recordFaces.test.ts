import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import {
  captionShown, foldScale, inlineCommit, matPoint, pinOrder, playedPercent, seekTime, hintWords, isBlankMarkup, noteEditGrowth, noteParts, noteTint, safeLinkHref, seededFnv,
} from '../app/lib/board/recordFaces'
import { noteText } from '../app/lib/board/noteText'
import { mediaAddress } from '../app/lib/mediaPaths'

// Reference: FNV-1a with the salted basis written out longhand, independent of Math.imul.
function referenceFnv(id: string, salt: number): number {
  let h = BigInt((2166136261 ^ salt) >>> 0)
  for (let i = 0; i < id.length; i++) h = ((h ^ BigInt(id.charCodeAt(i))) * 16777619n) & 0xffffffffn
  return Number(h % 1000n) / 999
}

describe('note tint', () => {
  it.each(['', 'a', 'n1', 'k3j9x0q2zz', 'é✓😀'])('seededFnv matches the longhand hash for %j', (id) => {
    for (const salt of [40503, 31161, 34283]) expect(seededFnv(id, salt)).toBe(referenceFnv(id, salt))
  })
  it('is an hsl colour with slash alpha inside the ranges', () => {
    for (const id of ['a', 'b', 'n1', 'zz9', 'k3j9x0q2zz']) {
      const m = /^hsl\((\d+) (\d+)% (\d+)% \/ 0\.7\)$/.exec(noteTint(id))
      expect(m).not.toBeNull()
      const [h, s, l] = m!.slice(1).map(Number)
      expect(h).toBeGreaterThanOrEqual(50); expect(h).toBeLessThanOrEqual(140)
      expect(s).toBeGreaterThanOrEqual(10); expect(s).toBeLessThanOrEqual(16)
      expect(l).toBeGreaterThanOrEqual(58); expect(l).toBeLessThanOrEqual(66)
    }
  })
  it('differs between ids and is stable for one', () => {
    expect(noteTint('n1')).toBe(noteTint('n1'))
    expect(new Set(['n1', 'n2', 'n3', 'n4', 'n5'].map(noteTint)).size).toBeGreaterThan(1)
  })
})

describe('note parts', () => {
  it.each([
    // selected, editing, hasHeading, bodyEmpty -> head, body
    [false, false, true, true, true, false], // heading only: head only
    [true, false, true, true, true, true], // selected: both
    [false, false, false, false, false, true], // text only: body only
    [false, false, false, true, true, true], // neither: both
    [false, false, true, false, true, true], // both filled: both
    [false, true, false, false, true, true], // editing: both
  ])('selected=%s editing=%s heading=%s empty=%s', (selected, editing, hasHeading, bodyEmpty, head, body) => {
    expect(noteParts({ selected, editing, hasHeading, bodyEmpty })).toEqual({ showHead: head, showBody: body })
  })
})

describe('blank markup', () => {
  it.each([
    ['', true], ['<paragraph></paragraph>', true], ['<paragraph> \n </paragraph><paragraph/>', true],
    ['<paragraph>x</paragraph>', false], ['<paragraph><bold>0</bold></paragraph>', false],
  ])('%j -> %s', (xml, blank) => expect(isBlankMarkup(xml)).toBe(blank))
})

describe('scale folding and growth', () => {
  it.each([
    [{ width: 200, height: 150, scaleX: 1, scaleY: 1 }, null],
    [{ width: 200, height: 150, scaleX: 1.0009, scaleY: 0.9995 }, null],
    [{ width: 200, height: 150, scaleX: 1.5, scaleY: 1 }, { width: 300, height: 150, scaleX: 1, scaleY: 1 }],
    [{ width: 200, height: 150, scaleX: 1, scaleY: 0.999 }, { width: 200, height: 149.85, scaleX: 1, scaleY: 1 }],
  ])('%j', (r, folded) => {
    const got = foldScale(r)
    if (folded === null) expect(got).toBeNull()
    else { expect(got!.width).toBeCloseTo(folded.width); expect(got!.height).toBeCloseTo(folded.height); expect(got!.scaleX).toBe(1) }
  })
  it.each([
    [150, 100, 120, null], [150, 120, 120, null], [150, 160, 120, 194],
  ])('height %d content %d area %d', (h, content, area, next) => expect(noteEditGrowth(h, content, area)).toBe(next))
})

describe('hint wording', () => {
  it('follows the pointer', () => {
    expect(hintWords(true).edit).toBe('Double-tap to edit')
    expect(hintWords(false).edit).toBe('Double-click to edit')
    expect(hintWords(true).press).toBe('Tap')
    expect(hintWords(false).saveCopy).toBe('double-click to save a copy')
  })
})

describe('link targets', () => {
  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['http://10.0.0.2:3883/x', 'http://10.0.0.2:3883/x'],
    ['  mailto:ann@example.org ', 'mailto:ann@example.org'],
    ['HTTPS://EXAMPLE.ORG', 'https://example.org/'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['  javascript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['vbscript:msgbox', null],
    ['file:///etc/passwd', null],
    ['/relative/path', null],
    ['', null],
    [42, null],
  ])('%j -> %j', (href, safe) => expect(safeLinkHref(href)).toBe(safe))
})

describe('caption row', () => {
  it.each([
    [false, '', false, false], [false, '', true, true], [false, 'Dock', false, true], [true, '', false, true],
  ])('editing=%s caption=%j selected=%s -> %s', (editing, caption, selected, shown) => {
    expect(captionShown({ editing, caption, selected })).toBe(shown)
  })
})

describe('note text', () => {
  function fragmentOf(build: (f: Y.XmlFragment) => void): Y.XmlFragment {
    const doc = new Y.Doc()
    const f = doc.getXmlFragment('note:n1')
    build(f)
    return f
  }
  const para = (...parts: (string | Y.XmlElement)[]) => {
    const p = new Y.XmlElement('paragraph')
    p.insert(0, parts.map((x) => { if (typeof x !== 'string') return x; const t = new Y.XmlText(); t.insert(0, x); return t }))
    return p
  }
  it('joins blocks with line breaks and keeps markup-like text literal', () => {
    const f = fragmentOf((f) => f.insert(0, [para('a < b & <i>c</i>'), para('second')]))
    expect(noteText(f)).toBe('a < b & <i>c</i>\nsecond')
  })
  it('reads formatted runs and hard breaks', () => {
    const f = fragmentOf((f) => {
      const t1 = new Y.XmlText()
      const t2 = new Y.XmlText()
      const p = new Y.XmlElement('paragraph')
      p.insert(0, [t1, new Y.XmlElement('hardBreak'), t2])
      f.insert(0, [p, para('end')])
      t1.insert(0, 'bold', { bold: {} })
      t1.insert(4, ' plain')
      t2.insert(0, 'next')
    })
    expect(noteText(f)).toBe('bold plain\nnext\nend')
  })
  it('is empty for an empty fragment', () => expect(noteText(fragmentOf(() => {}))).toBe(''))
})

describe('inline commit', () => {
  it.each([
    ['new', { value: 'old' }, 'new'],
    ['old', { value: 'old' }, null],
    ['  old ', { value: 'old', trim: true }, null],
    ['  new ', { value: 'old' }, '  new '],
    ['   ', { value: 'Map', trim: true, fallback: 'Untitled' }, 'Untitled'],
    ['', { value: 'Untitled', fallback: 'Untitled' }, null],
    ['', { value: 'Map' }, ''],
  ])('%j %j -> %j', (text, o, out) => expect(inlineCommit(text, o)).toBe(out))
})

describe('media addresses', () => {
  it.each([
    ['', '', ''],
    ['/media/folders/f1/images/m1', '', '/media/folders/f1/images/m1'],
    ['/media/folders/f1/images/m1', 'http://127.0.0.1:3883', 'http://127.0.0.1:3883/media/folders/f1/images/m1'],
    ['/media/index/images/p1', '', '/media/index/images/p1?v=2'],
    ['data:image/png;base64,AAAA', 'http://h', 'data:image/png;base64,AAAA'],
    ['blob:http://h/1234', '', 'blob:http://h/1234'],
    ['https://elsewhere.example/x.jpg', '', ''],
    ['//elsewhere.example/x.jpg', '', ''],
    ['javascript:alert(1)', '', ''],
    ['media/folders/f1/images/m1', '', ''],
  ])('%j with base %j -> %j', (path, base, out) => expect(mediaAddress(path, base)).toBe(out))
})

describe('video seeking', () => {
  const rule = { left: 100, width: 200 }
  it.each([
    [100, 60, 0], [200, 60, 30], [300, 60, 60], [40, 60, 0], [900, 60, 60], [150, 0, 0], [150, Number.NaN, 0],
  ])('press at %d of a %d s clip -> %d s', (x, duration, t) => expect(seekTime(x, rule, duration)).toBe(t))
  it('a rule without width seeks nowhere', () => expect(seekTime(150, { left: 100, width: 0 }, 60)).toBe(0))
  it.each([[15, 60, 25], [0, 0, 0], [70, 60, 100]])('fill of %d / %d is %d %%', (c, d, p) => expect(playedPercent(c, d)).toBe(p))
})

describe('map pins', () => {
  const mat = { left: 100, top: 50, width: 400, height: 200 }
  it.each([
    [{ x: 300, y: 150 }, { x: 0.5, y: 0.5 }], [{ x: 100, y: 50 }, { x: 0, y: 0 }],
    [{ x: 0, y: 900 }, { x: 0, y: 1 }], [{ x: 600, y: 0 }, { x: 1, y: 0 }],
  ])('a press at %j lands at %j', (p, at) => expect(matPoint(p, mat)).toEqual(at))
  it('orders by time, then id', () => {
    const pins = [{ id: 'b', createdAt: 5 }, { id: 'c', createdAt: 1 }, { id: 'a', createdAt: 5 }]
    expect(pinOrder(pins).map((p) => p.id)).toEqual(['c', 'a', 'b'])
  })
})
