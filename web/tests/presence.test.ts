import { describe, expect, it } from 'vitest'
import { frameThrottle, parsePresence, reusePeers, sameJson, type FrameScheduler } from '../app/lib/presence'

describe('parsePresence', () => {
  const user = { id: 'u', name: 'Ann', color: '#123456' }
  it.each([
    ['not an object', 'x', {}],
    ['an array', [1], {}],
    ['a full user', { user }, { user }],
    ['a user missing colour', { user: { id: 'u', name: 'A' } }, {}],
    ['pointer null stays null', { pointer: null }, { pointer: null }],
    ['pointer with text x', { pointer: { x: '1', y: 2 } }, {}],
    ['pointer', { pointer: { x: 1, y: -2, z: 9 } }, { pointer: { x: 1, y: -2 } }],
    ['selection of texts', { selection: { objects: ['a', 'b'] } }, { selection: { objects: ['a', 'b'] } }],
    ['selection with a number', { selection: { objects: ['a', 1] } }, {}],
    ['drag', { drag: { objects: { a: { x: 1, y: 2 } } } }, { drag: { objects: { a: { x: 1, y: 2 } } } }],
    ['drag with one entry lacking y', { drag: { objects: { a: { x: 1, y: 2 }, b: { x: 1 } } } }, {}],
    ['drag with NaN', { drag: { objects: { a: { x: NaN, y: 2 } } } }, {}],
    ['drag objects as a list', { drag: { objects: [{ x: 1, y: 2 }] } }, {}],
    ['resize', { resize: { objects: { a: { width: 3, height: 4 } } } }, { resize: { objects: { a: { width: 3, height: 4 } } } }],
    ['resize lacking height', { resize: { objects: { a: { width: 3 } } } }, {}],
    ['view', { view: { x: 1.5, y: 2, zoom: 0.5 } }, { view: { x: 1.5, y: 2, zoom: 0.5 } }],
    ['view with zoom 0', { view: { x: 1, y: 2, zoom: 0 } }, {}],
    ['view with infinite x', { view: { x: Infinity, y: 2, zoom: 1 } }, {}],
    ['view null', { view: null }, { view: null }],
    ['unknown keys ignored', { cursor: { anchor: 1 }, extra: true }, {}],
  ])('%s', (_n, state, expected) => {
    expect(parsePresence(state)).toEqual(expected)
  })
})

function manualFrames() {
  const pending = new Map<number, () => void>()
  let next = 1
  const frames: FrameScheduler = { request: (cb) => { pending.set(next, cb); return next++ }, cancel: (h) => { pending.delete(h) } }
  const flush = () => { const cbs = [...pending.values()]; pending.clear(); cbs.forEach((cb) => cb()) }
  return { frames, flush, pending }
}

describe('frameThrottle', () => {
  it('passes on only the latest value once per frame', () => {
    const { frames, flush } = manualFrames()
    const seen: unknown[] = []
    const gate = frameThrottle<number>((v) => seen.push(v), frames)
    gate.set(1); gate.set(2); gate.set(3)
    expect(seen).toEqual([])
    flush()
    expect(seen).toEqual([3])
    flush()
    expect(seen).toEqual([3])
  })

  it('clear cancels the pending frame and passes none at once', () => {
    const { frames, flush, pending } = manualFrames()
    const seen: unknown[] = []
    const gate = frameThrottle<number>((v) => seen.push(v), frames)
    gate.set(1)
    gate.clear()
    expect(pending.size).toBe(0)
    flush()
    expect(seen).toEqual([null])
  })

  it('passes on at once without animation frames', () => {
    const seen: unknown[] = []
    const gate = frameThrottle<number>((v) => seen.push(v), null)
    gate.set(1); gate.set(2)
    expect(seen).toEqual([1, 2])
  })
})

describe('reusePeers', () => {
  const peer = (clientId: number, pointer: { x: number; y: number } | null, drag: Record<string, { x: number; y: number }> | null) =>
    ({ clientId, name: 'Ann', pointer, drag: drag && { objects: drag } })
  const prev = [peer(1, { x: 0, y: 0 }, { r1: { x: 20, y: 40 } }), peer(2, null, null)]

  it.each([
    ['nothing changed: the same list', [peer(1, { x: 0, y: 0 }, { r1: { x: 20, y: 40 } }), peer(2, null, null)], { list: true, first: true, drag: true }],
    ['a pointer moved: the drag kept', [peer(1, { x: 5, y: 0 }, { r1: { x: 20, y: 40 } }), peer(2, null, null)], { list: false, first: false, drag: true }],
    ['a dragged record moved: a new drag', [peer(1, { x: 0, y: 0 }, { r1: { x: 40, y: 40 } }), peer(2, null, null)], { list: false, first: false, drag: false }],
    ['a peer left', [peer(1, { x: 0, y: 0 }, { r1: { x: 20, y: 40 } })], { list: false, first: true, drag: true }],
    ['the order changed', [peer(2, null, null), peer(1, { x: 0, y: 0 }, { r1: { x: 20, y: 40 } })], { list: false, first: false, drag: false }],
  ])('%s', (_n, next, same) => {
    const out = reusePeers(prev, next)
    expect(out).toEqual(next)
    expect(out === prev).toBe(same.list)
    expect(out[0] === prev[0]).toBe(same.first)
    expect(out[0]!.drag === prev[0]!.drag).toBe(same.drag)
  })

  it.each([
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }, true],
    [{ a: [1, 2] }, { a: { 0: 1, 1: 2 } }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [null, {}, false],
  ])('sameJson(%j, %j) is %s', (a, b, expected) => expect(sameJson(a, b)).toBe(expected))
})

