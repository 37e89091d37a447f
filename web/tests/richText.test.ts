import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { EditorState, TextSelection } from '@tiptap/pm/state'
import type { Node as PmNode } from '@tiptap/pm/model'
import { prosemirrorJSONToYXmlFragment, yXmlFragmentToProseMirrorRootNode } from '@tiptap/y-tiptap'
import { noteSchema } from '../app/lib/richText/extensions'
import { fragmentToDoc } from '../app/lib/richText/fragmentDoc'
import { searchHits, searchNeedle } from '../app/lib/richText/searchHighlight'
import { stickyFlags, stickyMarksKey, stickyMarksPlugin } from '../app/lib/richText/stickyMarks'
import { caretRange } from '../app/lib/richText/carets'

const schema = noteSchema()
const t = (text: string, ...marks: string[]) => ({ type: 'text', text, ...(marks.length ? { marks: marks.map((m) => ({ type: m })) } : {}) })
const p = (...content: object[]) => ({ type: 'paragraph', content })
const docOf = (...content: object[]) => schema.nodeFromJSON({ type: 'doc', content })

describe('search marks', () => {
  it.each([
    ['a', 'AB ab Ab', []],
    [' ', 'a b', []],
    ['ab', 'AB ab Ab', [[0, 2], [3, 5], [6, 8]]],
    ['  Ab ', 'xxab', [[2, 4]]],
    ['aa', 'aaaaa', [[0, 2], [2, 4]]],
    ['zz', 'no match here', []],
    // Lower-casing İ gives two code units: the hit still covers the whole character.
    ['i̇s', 'İSTANBUL', [[0, 2]]],
    ['😀x', 'a😀X', [[1, 4]]],
  ] as [string, string, [number, number][]][])('%j in %j', (query, text, hits) => {
    const needle = searchNeedle(query)
    expect(needle === null ? [] : searchHits(text, needle)).toEqual(hits)
  })
})

describe('the viewer reads the shared text', () => {
  const sample = {
    type: 'doc',
    content: [
      { type: 'heading', attrs: { level: 2 }, content: [t('Plan')] },
      p(t('Meet at '), t('noon', 'bold'), t(' by the '), { ...t('dock'), marks: [{ type: 'link', attrs: { href: 'https://example.org/dock' } }] }),
      { type: 'orderedList', attrs: { start: 3 }, content: [{ type: 'listItem', content: [p(t('one'))] }] },
      { type: 'horizontalRule' },
      p(t('a'), { type: 'hardBreak' }, t('b', 'italic')),
    ],
  }

  it('shows what the editor binding wrote, node for node', () => {
    const doc = new Y.Doc()
    const fragment = doc.getXmlFragment('note:n')
    prosemirrorJSONToYXmlFragment(schema, sample, fragment)
    expect(fragmentToDoc(fragment, schema).toJSON()).toEqual(schema.nodeFromJSON(sample).toJSON())
  })

  it('never writes to the document, where the binding would tidy it', () => {
    const doc = new Y.Doc()
    const fragment = doc.getXmlFragment('note:n')
    doc.transact(() => {
      const para = new Y.XmlElement('paragraph')
      fragment.insert(0, [para, new Y.XmlElement('noSuchNode')])
      para.insert(0, [new Y.XmlText('first '), new Y.XmlText('second')])
      ;(fragment.get(1) as Y.XmlElement).insert(0, [new Y.XmlText('odd block')])
    })
    const writes: Uint8Array[] = []
    doc.on('update', (u: Uint8Array) => writes.push(u))
    const shown = fragmentToDoc(fragment, schema)
    expect(shown.toJSON()).toEqual(docOf(p(t('first second')), p(t('odd block'))).toJSON())
    expect(writes).toEqual([])
    // The binding's own reader merges the two texts and drops the unknown block: a viewer must not do that.
    yXmlFragmentToProseMirrorRootNode(fragment, schema)
    expect(writes.length).toBeGreaterThan(0)
  })

  it.each([
    ['an empty fragment', () => {}, [p()]],
    ['text straight in the fragment', (f: Y.XmlFragment) => f.insert(0, [new Y.XmlText('loose')]), [p(t('loose'))]],
    ['a heading without a level keeps its default', (f: Y.XmlFragment) => {
      const h = new Y.XmlElement('heading'); f.insert(0, [h]); h.insert(0, [new Y.XmlText('H')])
    }, [{ type: 'heading', attrs: { level: 1 }, content: [t('H')] }]],
    ['a list item outside a list shows its text', (f: Y.XmlFragment) => {
      const li = new Y.XmlElement('listItem'); const q = new Y.XmlElement('paragraph'); f.insert(0, [li]); li.insert(0, [q]); q.insert(0, [new Y.XmlText('stray')])
    }, [p(t('stray'))]],
  ] as [string, (f: Y.XmlFragment) => void, object[]][])('%s', (_what, build, blocks) => {
    const doc = new Y.Doc()
    const fragment = doc.getXmlFragment('note:n')
    doc.transact(() => build(fragment))
    expect(fragmentToDoc(fragment, schema).toJSON()).toEqual(docOf(...blocks).toJSON())
  })
})

describe('sticky bold and italic', () => {
  const start = (doc: PmNode, at: number) => EditorState.create({ doc, plugins: [stickyMarksPlugin()], selection: TextSelection.create(doc, at) })
  const press = (s: EditorState, mark: 'bold' | 'italic') => {
    const type = schema.marks[mark]!
    const tr = s.tr.setMeta(stickyMarksKey, { toggle: mark })
    const has = type.isInSet(s.storedMarks ?? s.selection.$from.marks())
    return s.apply(has ? tr.removeStoredMark(type) : tr.addStoredMark(type.create()))
  }
  const moveTo = (s: EditorState, at: number) => s.apply(s.tr.setSelection(TextSelection.create(s.doc, at)))
  const type = (s: EditorState, text: string) => s.apply(s.tr.insertText(text))
  const marksAt = (s: EditorState, from: number, to: number) => {
    const names = new Set<string>()
    s.doc.nodesBetween(from, to, (n) => { for (const m of n.marks) names.add(m.type.name) })
    return [...names].sort()
  }

  it('after Bold and a click into plain text, the next letters are bold', () => {
    let s = start(docOf(p(t('plain words here'))), 3)
    s = press(s, 'bold')
    s = moveTo(s, 10)
    s = type(s, 'XY')
    expect(marksAt(s, 10, 12)).toEqual(['bold'])
    expect(stickyFlags(s)).toEqual({ bold: true, italic: false })
  })

  it('pressing Bold again ends it', () => {
    let s = press(start(docOf(p(t('plain'))), 3), 'bold')
    s = press(s, 'bold')
    s = moveTo(s, 2)
    s = type(s, 'q')
    expect(marksAt(s, 2, 3)).toEqual([])
    expect(stickyFlags(s).bold).toBe(false)
  })

  it('moving into bold text sets the flag, which then follows the caret', () => {
    let s = start(docOf(p(t('ab'), t('cd', 'bold'), t('ef'))), 1)
    expect(stickyFlags(s).bold).toBe(false)
    s = moveTo(s, 4)
    expect(stickyFlags(s)).toEqual({ bold: true, italic: false })
    s = moveTo(s, 7)
    s = type(s, 'z')
    expect(marksAt(s, 7, 8)).toEqual(['bold'])
  })

  it('bold and italic stick side by side', () => {
    let s = press(press(start(docOf(p(t('text'))), 2), 'bold'), 'italic')
    s = moveTo(s, 5)
    s = type(s, 'w')
    expect(marksAt(s, 5, 6)).toEqual(['bold', 'italic'])
  })
})

describe('caret ranges', () => {
  it.each([
    [{ name: 'Ann', color: '#1971c2' }, { class: 'rich-caret__range', style: 'background-color: #1971c270' }],
    [{ name: 'Bo', color: 'red' }, {}],
    [{ name: 'Cy', color: '#12345' }, {}],
    [{ name: 'Di', color: '#123456; background-image: url(x)' }, {}],
    [{ name: 'Ed', color: 42 }, {}],
    [{ name: 'Fy' }, {}],
  ])('%j', (user, attrs) => expect(caretRange(user)).toEqual(attrs))
})
