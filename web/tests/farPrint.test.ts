import { describe, expect, it } from 'vitest'
import { eventLayout, eventPrint, labelLayout, labelPrint, wrapLines, type Measure } from '../app/lib/board/farPrint'
import { pressAt, printMark, type FarMark } from '../app/lib/board/farCanvas'

// A monospaced stand-in for the page's measure: each character is 0.6 of the font's size, plus its spacing.
const mono: Measure = (text, font, spacing = 0) => text.length * (Number(/(\d+(?:\.\d+)?)px/.exec(font)?.[1]) * 0.6 + spacing)
const chars = (s: string) => s.length

describe('lines as the page breaks them', () => {
  it.each([
    ['one line that fits', 'North yard', 20, ['North yard']],
    ['between words', 'Meeting points along the river', 14, ['Meeting points', 'along the', 'river']],
    ['at its newlines, keeping blank lines', 'one\n\ntwo', 20, ['one', '', 'two']],
    ['a word wider than the box, where it no longer fits', 'abcdefghij xy', 4, ['abcd', 'efgh', 'ij', 'xy']],
    ['spaces at a break hang and do not make a line', 'aaaa    bbbb', 4, ['aaaa', 'bbbb']],
    ['nothing', '', 10, ['']],
  ] as const)('%s', (_n, text, width, want) => expect(wrapLines(text, width, chars)).toEqual(want))
})

describe('a label laid out', () => {
  const print = (text: string, size = 20) => ({ text, hint: false, size, family: 'mono', color: '' })
  it.each([
    // 320 - 32 = 288 px of line, 80 - 24 = 56 of height; a line of 20 px type is 25 px high.
    ['one line, centred both ways', print('North yard'), 320, 80, [12 + (56 - 25) / 2], { y: 12 + (56 - 25) / 2, height: 25 }],
    ['two lines, centred as a block', print('x'.repeat(30)), 320, 80, [3, 28].map((d) => 12 + d), { y: 15, height: 50 }],
    ['taller than its box: from its top, cut at its foot', print('x'.repeat(80)), 320, 80, [12, 37, 62, 87], { y: 12, height: 56 }],
  ] as const)('%s', (_n, p, w, h, tops, clip) => {
    const l = labelLayout(p, w, h, mono)
    expect(l.runs.map((r) => r.top)).toEqual(tops)
    expect(l.clip).toEqual(clip)
    expect(l.runs.every((r) => r.align === 'center' && r.x === w / 2)).toBe(true)
  })
  it('an empty label shows its hint, fainter and lighter, in its own size and family', () => {
    const p = labelPrint({ content: '', fontSize: 40, fontFamily: 'Caveat' }, true)
    expect(p).toMatchObject({ hint: true, text: 'Double-tap to edit', size: 40, family: 'Caveat' })
    const run = labelLayout(p, 600, 200, mono).runs[0]!
    expect([run.alpha, run.font]).toEqual([0.45, '500 40px Caveat'])
    expect(labelPrint({ content: 'Yard' }, false)).toMatchObject({ hint: false, text: 'Yard', size: 26 })
  })
})

describe('an event laid out', () => {
  const colors = { ink: 'ink', pen: 'pen', cream: 'cream', mint: 'mint' }
  const today = new Date(2026, 11, 27)
  it.each([
    ['undated: its page and its form as shapes', {}, { sketch: true, stamp: null, passed: false, day: '·' }],
    ['dated ahead', { date: '2027-03-14', time: '18:30', heading: 'Town hall' }, { sketch: false, stamp: null, passed: false, day: '14', month: 'MARCH', year: '2027', time: '18:30' }],
    ['repeating: stamped, on its next day', { date: '2026-12-01', repeat: 'weekly' }, { sketch: false, stamp: 'EVERY WEEK', day: '29' }],
    ['passed', { date: '2026-01-05', eventType: 'deadline' }, { passed: true, masthead: 'DEADLINE', relative: 'passed' }],
  ] as const)('%s', (_n, r, want) => expect(eventPrint({ type: 'event', ...r }, today)).toMatchObject(want))

  it('an undated event: the form\'s shapes under the page, a press below the page is the form\'s', () => {
    const l = eventLayout(eventPrint({}, today), 300, mono, colors)
    expect(l.formTop).toBeGreaterThan(l.page.height)
    expect(l.shapes.map((s) => s.height)).toEqual([22, 18, 160, 18, 18, 22, 26])
    expect(l.shapes.every((s) => s.y >= l.formTop!)).toBe(true)
    // No line below the page: its text is the page's alone.
    expect(l.runs.every((r) => r.top < l.page.height)).toBe(true)
  })

  it('a dated event: its heading, line and foot left-aligned under the page, the year fainter beside its month', () => {
    const e = eventPrint({ date: '2027-03-14', heading: 'Town hall meeting at the old mill', content: 'Bring the flyers' }, today)
    const l = eventLayout(e, 300, mono, colors)
    expect(l.formTop).toBeNull()
    const below = l.runs.filter((r) => r.top >= l.page.height)
    expect(below.map((r) => r.text)).toEqual(['Town hall meeting at the old', 'mill', 'Bring the flyers', 'in 2 months', ' · ', 'edit'])
    expect(below.slice(0, 3).every((r) => r.align === 'left' && r.x === 12.8 && r.color === 'ink')).toBe(true)
    expect(below.at(-1)!.underline).toBe(true)
    const [month, year] = l.runs.filter((r) => r.text.includes('MARCH') || r.text.includes('2027'))
    expect([month!.alpha, year!.alpha, year!.x]).toEqual([1, 0.7, month!.x + mono('MARCH', month!.font, 1.2)])
    // A time adds its line to the page.
    expect(eventLayout({ ...e, time: '18:30' }, 300, mono, colors).page.height).toBe(l.page.height + 4 + 22.5)
  })

  it('a passed event\'s distance is in the pen\'s ink', () => {
    const l = eventLayout(eventPrint({ date: '2026-01-05' }, today), 300, mono, colors)
    expect(l.runs.find((r) => r.text === 'passed')!.color).toBe('pen')
  })
})

describe('what a press on a painted label or event lands on', () => {
  const label = printMark({ id: 'l', x: 0, y: 0, width: 320, height: 80 }, { label: labelPrint({ content: 'Yard' }, false) })
  const undated = printMark({ id: 'e', x: 1000, y: 0, width: 300, height: 420 }, { event: eventPrint({}, new Date(2026, 11, 27)) })
  const dated = printMark({ id: 'd', x: 2000, y: 0, width: 300, height: 420 }, { event: eventPrint({ date: '2027-03-14' }, new Date(2026, 11, 27)) })
  const turned = printMark({ id: 't', x: 0, y: 1000, width: 320, height: 80, rotation: 90 }, { label: labelPrint({ content: 'Turned' }, false) })
  const marks: FarMark[] = [label, undated, dated, turned]
  const formTop = eventLayout(undated.event!, 300, mono, { ink: '', pen: '', cream: '', mint: '' }).formTop!
  it.each([
    ['a label\'s middle: the label, dragged', { x: 160, y: 40 }, { id: 'l', pin: null, drags: true, inert: false }],
    ['its left pin, also above its top edge', { x: 24, y: -10 }, { id: 'l', pin: 'l-pin-top-left', drags: false, inert: false }],
    ['its right pin', { x: 296, y: 12 }, { id: 'l', pin: 'l-pin-top-right', drags: false, inert: false }],
    ['an undated event\'s page: the event, not dragged', { x: 1150, y: 60 }, { id: 'e', pin: null, drags: false, inert: false }],
    ['an undated event\'s form: its own', { x: 1150, y: formTop + 10 }, { id: 'e', pin: null, drags: false, inert: true }],
    ['a dated event anywhere: dragged', { x: 2150, y: 400 }, { id: 'd', pin: null, drags: true, inert: false }],
    // Turned a quarter about its top-left corner, the left pin lies 24 px down and 12 px left of it.
    ['a turned label\'s pin', { x: -12, y: 1024 }, { id: 't', pin: 't-pin-top-left', drags: false, inert: false }],
    ['beside them all', { x: 600, y: 600 }, null],
  ] as const)('%s', (_n, p, want) => {
    const hit = pressAt(marks, p)
    expect(hit && { id: hit.mark.id, pin: hit.pin, drags: hit.drags, inert: hit.inert }).toEqual(want)
  })
})
