import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import type { Folder, FolderStats } from '../app/lib/api'
import { calendarPrint } from '../app/lib/cabinet/calendarPrint'
import { monthMarks, shownMonth } from '../app/lib/cabinet/calendarMonth'
import { dominantKind, drawerDecor, lateWear, tapeText } from '../app/lib/cabinet/decor'
import {
  bankPattern, cabinetPatterns, defaultShade, normalizePattern, roomShades, shadeFor, shadeStyle, workingPatterns,
} from '../app/lib/cabinet/looks'
import { posterQr, qrPath } from '../app/lib/cabinet/posterQr'
import { bringPickedUpToDate, cabinetRun } from '../app/lib/cabinet/run'
import { hostAddress, visibleHosts, type DiscoveredHost } from '../app/lib/cabinet/discovery'

const OFFICE = 'k3f9m2p1qz'

/** `n` case files, newest first, ids f<createdAt>. */
function files(n: number, archivedEvery = 0, from = 1): Folder[] {
  return Array.from({ length: n }, (_, i) => {
    const t = from + n - 1 - i
    return { id: `f${t}`, name: `File ${t}`, color: '#c5d4be', createdAt: t, archived: archivedEvery > 0 && t % archivedEvery === 0, isTemplate: false }
  })
}

function stats(over: Partial<FolderStats> = {}): FolderStats {
  return {
    objectCount: 0, noteCount: 0, mediaCount: 0, pinMapCount: 0, pollCount: 0, todoCount: 0, linkCount: 0, eventCount: 0,
    contactCount: 0, signupCount: 0, documentCount: 0, connectionCount: 0, lastUpdatedAt: 0, events: [], ...over,
  }
}

describe('shades and patterns', () => {
  it('the empty id and an unknown stored shade fall back to the default of the id', () => {
    expect(defaultShade('').id).toBe('ledger')
    expect(shadeFor(null, null).id).toBe('ledger')
    expect(shadeFor('', 'nosuch').id).toBe('ledger')
    expect(shadeFor(OFFICE, 'plum').id).toBe('plum')
    expect(shadeFor('b2pk33w7ur', null).id).toBe('verdigris')
    expect(shadeStyle(roomShades[2]!)).toEqual({
      '--room-base': '#492c33', '--room-wall-top': '#623f4a', '--room-wall': '#4f3038', '--room-wall-foot': '#3a2229',
      '--room-floor-top': '#311f25', '--room-floor': '#241719', '--room-skirting': '#4a383e', '--room-vignette': 'rgba(12, 4, 6, 0.45)',
    })
  })

  it.each([['steel', 'steel'], ['shelf', 'shelf'], ['plan', 'catalog'], ['', 'catalog'], [null, 'catalog'], ['Steel', 'catalog']])(
    'a stored cabinet %j reads as %s', (stored, pattern) => expect(normalizePattern(stored)).toBe(pattern))

  it('bank patterns: golden rows, each bank unlike its neighbour, the oldest the office\'s own', () => {
    expect([0, 1, 2, 3, 4, 5].map((t) => bankPattern(OFFICE, t, null))).toEqual(['catalog', 'steel', 'shelf', 'catalog', 'steel', 'shelf'])
    expect([0, 1, 2, 3].map((t) => bankPattern('b2pk33w7ur', t, 'shelf'))).toEqual(['shelf', 'steel', 'shelf', 'steel'])
    for (const id of ['', OFFICE, 'b2pk33w7ur', 'zz', 'office7']) {
      for (const stored of [null, ...workingPatterns]) {
        const row = Array.from({ length: 12 }, (_, t) => bankPattern(id, t, stored))
        expect(row[0]).toBe(normalizePattern(stored))
        row.slice(1).forEach((p, t) => expect(p).not.toBe(row[t]))
      }
    }
  })
})

describe('cabinetRun', () => {
  const layout = (list: Folder[]) => cabinetRun(list, OFFICE, null).map((b) => `${b.wing}:${b.pattern}:${b.home ? 'home:' : ''}${b.folders.map((f) => f.createdAt).join(',')}`)

  it.each([
    [0, 0, ['working:catalog:home:']],
    [8, 0, ['working:catalog:home:8,7,6,5,4,3,2,1']],
    [9, 0, ['working:steel:home:9', 'working:catalog:8,7,6,5,4,3,2,1']],
    [16, 0, ['working:steel:home:16,15,14,13,12,11,10,9', 'working:catalog:8,7,6,5,4,3,2,1']],
    [17, 0, ['working:shelf:home:17', 'working:steel:16,15,14,13,12,11,10,9', 'working:catalog:8,7,6,5,4,3,2,1']],
  ])('%d working case files', (n, _a, expected) => expect(layout(files(n))).toEqual(expected))

  it('archived case files stand in plan chests of 15 after the working wing', () => {
    // 9 of 10 working (10 archived), as the browser test's office.
    expect(layout(files(10, 10))).toEqual(['working:steel:home:9', 'working:catalog:8,7,6,5,4,3,2,1', 'archive:plan:10'])
    const onlyArchived = cabinetRun(files(16, 1), OFFICE, null)
    expect(onlyArchived.map((b) => [b.wing, b.folders.length, b.home])).toEqual([['working', 0, true], ['archive', 1, false], ['archive', 15, false]])
    expect(onlyArchived[1]!.folders[0]!.createdAt).toBe(16)
  })

  it('a new case file that opens a bank changes no standing bank', () => {
    const before = cabinetRun(files(16), OFFICE, 'steel').map((b) => b.pattern)
    const after = cabinetRun(files(17), OFFICE, 'steel').map((b) => b.pattern)
    expect(after.slice(1)).toEqual(before)
  })

  it('picked colours follow the list', () => {
    const list = files(2)
    expect(bringPickedUpToDate({ f2: '#dcc4c4', gone: '#c4ccd8' }, list)).toEqual({ f2: '#dcc4c4', f1: '#c5d4be' })
  })
})

describe('drawerDecor', () => {
  const now = new Date(2026, 2, 10, 12).getTime()
  const board = stats({
    objectCount: 5, noteCount: 3, mediaCount: 1, pinMapCount: 1, eventCount: 1, connectionCount: 4, lastUpdatedAt: new Date(2026, 0, 1).getTime(),
    events: [{ date: '2026-03-04', repeat: 'weekly', eventType: 'meeting' }],
  })

  it('golden decorations of fixed ids', () => {
    const d = drawerDecor({ id: 'rentstrike', createdAt: 0, stats: board, now, pattern: cabinetPatterns.catalog })
    expect(d.wear).toBe(0.3125)
    expect(d.dust).toBeCloseTo((68.5 - 14) / 106, 9)
    expect(d.mark.x).toBeCloseTo(60.8958, 3)
    expect(d.mark.y).toBeCloseTo(60.6977, 3)
    expect(d.shift).toBeCloseTo(-0.29042, 4)
    expect(d.tape).toMatchObject({ text: '4 THREADS' })
    expect(d.tape!.right).toBeCloseTo(6.17348, 4)
    expect(d.postit).toMatchObject({ text: 'MAR 11', side: 'left', repeating: true, eventType: 'meeting', ink: '#4a4358' })
    expect(d.mapSticker).toMatchObject({ side: 'right' })
    const e = drawerDecor({ id: 'a1b2c3d4e5', createdAt: 0, stats: board, now, pattern: cabinetPatterns.steel })
    expect(e.tape!.text).toBe('5 FIELD NOTES')
    expect(e.mark.x).toBeCloseTo(26.5854, 3)
    // The shelf's stickers sit on the right only.
    const s = drawerDecor({ id: 'rentstrike', createdAt: 0, stats: board, now, pattern: cabinetPatterns.shelf })
    expect([s.postit!.side, s.mapSticker!.side]).toEqual(['right', 'right'])
  })

  it('plan chests carry nothing; a drawer without statistics only its smudge', () => {
    expect(drawerDecor({ id: 'rentstrike', createdAt: 0, stats: board, now, pattern: cabinetPatterns.plan }))
      .toEqual({ wear: 0, dust: 1, mark: { x: 50, y: 50 }, shift: 0, tape: null, postit: null, mapSticker: null })
    const bare = drawerDecor({ id: 'rentstrike', createdAt: 0, stats: null, now, pattern: cabinetPatterns.catalog })
    expect([bare.wear, bare.dust, bare.tape, bare.postit, bare.mapSticker]).toEqual([0, 0, null, null, null])
    expect(bare.mark.x).toBeCloseTo(60.8958, 3)
  })

  it.each([
    [0, 0], [13.99, 0], [14, 0], [67, 0.5], [120, 1], [400, 1],
  ])('untouched for %d days: dust %d', (days, dust) => {
    const d = drawerDecor({ id: 'x', createdAt: 0, stats: stats({ lastUpdatedAt: now - days * 86400000 }), now, pattern: cabinetPatterns.catalog })
    expect(d.dust).toBeCloseTo(dust, 9)
  })

  it('a new case file is not dusty however old its records', () => {
    const d = drawerDecor({ id: 'x', createdAt: now - 86400000, stats: stats({ lastUpdatedAt: 1 }), now, pattern: cabinetPatterns.catalog })
    expect(d.dust).toBe(0)
  })

  it('tapes: three notes show one of their three texts, two records none', () => {
    const three = stats({ objectCount: 3, noteCount: 3 })
    const seen = new Set<string>()
    for (let i = 0; i < 60; i++) {
      const d = drawerDecor({ id: `id${i}`, createdAt: now, stats: three, now, pattern: cabinetPatterns.catalog })
      seen.add(d.tape!.text.replace(/^REF \d+-[A-Z]$/, 'REF'))
    }
    expect([...seen].sort()).toEqual(['3 FIELD NOTES', 'FIELD NOTES · 3', 'REF'])
    expect(drawerDecor({ id: 'x', createdAt: now, stats: stats({ objectCount: 2, noteCount: 2 }), now, pattern: cabinetPatterns.catalog }).tape).toBeNull()
    expect(tapeText(0x1234, stats({ objectCount: 3 }))).toMatch(/^(3 SUNDRIES|SUNDRIES · 3|REF 42-S)$/)
  })

  it.each([
    [{}, 'SUNDRIES'], [{ noteCount: 2, mediaCount: 2 }, 'FIELD NOTES'], [{ mediaCount: 1, documentCount: 3 }, 'PAPERS'],
    [{ pinMapCount: 4, pollCount: 4, eventCount: 5 }, 'NOTICES'], [{ signupCount: 1 }, 'ROTAS'],
  ])('dominant kind of %j is %s', (over, word) => expect(dominantKind(stats(over))).toBe(word))

  it('post-its: the earliest next occurrence, none for past one-offs or impossible days', () => {
    const note = (events: FolderStats['events']) => drawerDecor({ id: 'n', createdAt: now, stats: stats({ events }), now, pattern: cabinetPatterns.catalog }).postit
    expect(note([{ date: '2026-03-01', repeat: 'none', eventType: 'deadline' }])).toBeNull()
    expect(note([{ date: '2026-02-30', repeat: 'none', eventType: 'deadline' }])).toBeNull()
    expect(note([{ date: '2026-04-02', repeat: 'none', eventType: 'deadline' }, { date: '2026-01-31', repeat: 'monthly', eventType: 'workshop' }]))
      .toMatchObject({ text: 'MAR 31', repeating: true, ink: '#3d5b82' })
    expect(note([{ date: '2026-03-10', repeat: 'none', eventType: 'gathering' }])).toMatchObject({ text: 'MAR 10', repeating: false })
  })

  it('the late steel wear starts at 0.6', () => {
    [[0.5, 0], [0.6, 0], [0.8, 0.5], [1, 1]].forEach(([w, o]) => expect(lateWear(w!)).toBeCloseTo(o!, 9))
  })
})

describe('wall calendar', () => {
  it('marks: a weekly event from mid-month, monthly on the 31st, yearly, impossible days, and four on one day', () => {
    const s = {
      a: stats({ events: [{ date: '2026-04-15', repeat: 'weekly', eventType: 'meeting' }, { date: '2026-01-31', repeat: 'monthly', eventType: 'deadline' }] }),
      b: stats({ events: [{ date: '2025-04-22', repeat: 'yearly', eventType: 'gathering' }, { date: '2026-02-30', repeat: 'none', eventType: 'workshop' }] }),
      c: stats({ events: [
        { date: '2026-04-22', repeat: 'none', eventType: 'workshop' }, { date: '2026-04-22', repeat: 'none', eventType: 'deadline' },
      ] }),
    }
    const april = monthMarks(s, 2026, 3)
    expect([...april.keys()].sort((x, y) => x - y)).toEqual([15, 22, 29])
    expect(april.get(22)).toEqual({
      marks: ['meeting', 'gathering', 'workshop'], more: 1, repeatInk: '#4a4358',
      summary: 'Meeting, every week · Gathering, every year · Workshop · Deadline',
    })
    expect(monthMarks(s, 2026, 4).get(31)!.marks).toEqual(['deadline'])
    expect(monthMarks(s, 2026, 1).size).toBe(0)
    expect(shownMonth(new Date(2026, 10, 30).getTime(), 3)).toEqual({ year: 2027, month: 1 })
  })

  it('the print is the same for a month on every call and differs between months', () => {
    const digest = (y: number, m: number) => createHash('sha256').update(JSON.stringify(calendarPrint(y, m))).digest('hex').slice(0, 16)
    expect(digest(2026, 2)).toBe(digest(2026, 2))
    const months = Array.from({ length: 24 }, (_, i) => digest(2026 + Math.floor(i / 12), i % 12))
    expect(new Set(months).size).toBe(24)
    const march = calendarPrint(2026, 2)
    expect(march.accent).toBe('#d6a23f')
    expect(march.plates.map((p) => [p.plate, p.ink])).toEqual([['red', '#c4372b'], ['black', '#22201d'], ['accent', '#d6a23f']])
    expect(march.plates[1]!).toMatchObject({ dx: 0, dy: 0 })
    for (const p of march.plates) {
      expect(Math.abs(p.dx)).toBeLessThanOrEqual(1.6)
      for (const s of p.shapes) expect(s.opacity).toBeGreaterThanOrEqual(0.86)
    }
    expect(march.plates.flatMap((p) => p.shapes).length).toBeGreaterThan(4)
    // The recipe's draw order is part of the look: a change of it changes every office's calendar.
    expect(digest(2026, 2)).toBe('ef0cb1f3006193d2')
  })
})

describe('posterQr', () => {
  it('matches a reference built with big integers, finder marks in three corners', () => {
    let x = 7n
    const next = () => { x = (x * 1103515245n + 12345n) % 4294967296n; return Number(x) / 4294967296 }
    const zone = (c: number, r: number) => (c < 8 && r < 8) || (c > 12 && r < 8) || (c < 8 && r > 12)
    const expected: boolean[][] = Array.from({ length: 21 }, () => Array(21).fill(false))
    for (let c = 0; c < 21; c++) for (let r = 0; r < 21; r++) if (!zone(c, r)) expected[r]![c] = next() > 0.52
    const finder = ['#######', '#.....#', '#.###.#', '#.###.#', '#.###.#', '#.....#', '#######'].map((row) => [...row].map((ch) => ch === '#'))
    for (const [ox, oy] of [[0, 0], [14, 0], [0, 14]]) {
      for (let r = 0; r < 7; r++) for (let c = 0; c < 7; c++) expected[oy! + r]![ox! + c] = finder[r]![c]!
    }
    const cells = posterQr()
    expect(cells).toEqual(expected)
    expect(cells[7]!.slice(0, 8).some(Boolean)).toBe(false)
    expect(qrPath(cells).split('M').length - 1).toBe(cells.flat().filter(Boolean).length)
  })
})

describe('discovered hosts', () => {
  const host = (ips: string[]): DiscoveredHost => ({ name: 'hall', fullName: 'hall._tavrin._tcp.local.', ips, port: 3883, wsPort: 8080, version: '1.7.1' })
  it.each([
    [['192.168.1.4'], 'http://192.168.1.4:3883'],
    [['', '10.0.0.2'], 'http://10.0.0.2:3883'],
    [['fe80::1'], 'http://[fe80::1]:3883'],
    [[], null],
  ])('%j answers %s', (ips, address) => expect(hostAddress(host(ips))).toBe(address))
  it('only hosts with an address are shown', () => {
    expect(visibleHosts([host([]), host(['']), host(['10.0.0.2'])]).map((h) => h.ips)).toEqual([['10.0.0.2']])
  })
})
