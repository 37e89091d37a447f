import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import * as Y from 'yjs'
import { BoardModel } from '../app/lib/board/boardDoc'
import { useCrdtBoard } from '../app/stores/crdtBoard'
import { useCrdtSession } from '../app/stores/crdtSession'

let tick = 1000
let ids = 0
const clock = { now: () => ++tick, uuid: () => `id${++ids}` }

function boundStore() {
  const session = useCrdtSession()
  session.initialize('f1', { userId: 'u1', userName: 'Ann', color: '#123456' })
  const board = useCrdtBoard()
  board.initialize()
  return { session, board }
}

beforeEach(() => setActivePinia(createPinia()))

describe('crdtBoard', () => {
  it('refuses writes before it is bound, and binding without a session', () => {
    const board = useCrdtBoard()
    expect(() => board.createObject({ type: 'text' })).toThrow('CRDT board not initialized')
    expect(() => board.getNoteFragment('x')).toThrow('CRDT board not initialized')
    expect(() => board.bringObjectToFront('x')).not.toThrow()
    expect(() => board.undo()).not.toThrow()
    expect(() => board.initialize()).toThrow('CRDT session is not ready')
  })

  it('mirrors records and threads, re-reading what changed', () => {
    const { board } = boundStore()
    const a = board.createObject({ type: 'label', id: 'a', x: 5 })
    const b = board.createObject({ type: 'text', id: 'b' })
    board.createConnection({ id: 't', sourceObjectId: a, sourcePinId: `${a}-pin-top-left`, targetObjectId: b, targetPinId: `${b}-pin-top-right` })
    expect(board.objects.map((o) => o.id)).toEqual(['a', 'b'])
    expect(board.zOrder).toEqual(['a', 'b'])
    expect(board.objectsById.get('a')?.zIndex).toBe(0)
    expect(board.objectsById.get('b')?.zIndex).toBe(1)
    expect(board.connectionsById.get('t')?.style).toBe('red')
    board.updateObject('a', { x: 50, content: 'Hello' })
    expect(board.objectsById.get('a')).toMatchObject({ x: 50, content: 'Hello' })
  })

  it('deletes a record with its threads in one undo step, and undo brings both back', () => {
    const { board } = boundStore()
    board.createObject({ type: 'text', id: 'a' })
    board.createObject({ type: 'text', id: 'b' })
    board.createConnection({ id: 't1', sourceObjectId: 'a', sourcePinId: 'a-pin-top-left', targetObjectId: 'b', targetPinId: 'b-pin-top-left' })
    board.createConnection({ id: 't2', sourceObjectId: 'b', sourcePinId: 'b-pin-top-right', targetObjectId: 'a', targetPinId: 'a-pin-top-right' })
    board.undoManager!.stopCapturing()
    board.deleteObject('a')
    expect(board.objects.map((o) => o.id)).toEqual(['b'])
    expect(board.connections).toEqual([])
    expect(board.zOrder).toEqual(['b'])
    board.undo()
    expect(board.objects.map((o) => o.id).sort()).toEqual(['a', 'b'])
    expect(board.connections.map((t) => t.id).sort()).toEqual(['t1', 't2'])
  })

  it('never undoes stacking', () => {
    const { board } = boundStore()
    board.createObject({ type: 'text', id: 'a' })
    board.undoManager!.stopCapturing()
    board.createObject({ type: 'text', id: 'b' })
    board.undoManager!.stopCapturing()
    const steps = board.undoManager!.undoStack.length
    board.bringObjectToFront('a')
    expect(board.zOrder).toEqual(['b', 'a'])
    expect(board.undoManager!.undoStack.length).toBe(steps)
    board.undo()
    expect(board.objects.map((o) => o.id)).toEqual(['a'])
    expect(board.zOrder).toEqual(['a'])
  })

  it('hands added records to listeners, from any device', () => {
    const { board, session } = boundStore()
    const added: string[] = []
    board.onObjectAdd((id) => added.push(id))
    board.createObject({ type: 'poll', id: 'p' })
    const remote = new Y.Doc()
    new BoardModel(remote, clock).createObject({ type: 'label', id: 'r' })
    Y.applyUpdate(session.doc!, Y.encodeStateAsUpdate(remote))
    expect(added).toEqual(['p', 'r'])
    expect(board.objectsById.get('r')?.type).toBe('label')
  })
})

describe('crdtBoard with display frames', () => {
  const frames: FrameRequestCallback[] = []
  beforeEach(() => {
    frames.length = 0
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    vi.stubGlobal('cancelAnimationFrame', (n: number) => { frames[n - 1] = () => {} })
  })
  afterEach(() => vi.unstubAllGlobals())

  it("publishes a peer's many changes once on the next frame, and this device's own at once", () => {
    const { session, board } = boundStore()
    const peer = new Y.Doc()
    const peerModel = new BoardModel(peer, clock)
    peer.on('update', (u: Uint8Array) => Y.applyUpdate(session.doc!, u, 'remote'))
    let publishes = 0
    board.$subscribe(() => publishes++, { flush: 'sync' })
    for (let i = 0; i < 5; i++) peerModel.createObject({ id: `p${i}`, type: 'label', x: i * 20, y: 0 })
    expect(board.objects).toHaveLength(0)
    expect(frames).toHaveLength(1)
    frames.shift()!(0)
    expect(board.objects.map((r) => r.id).sort()).toEqual(['p0', 'p1', 'p2', 'p3', 'p4'])
    expect(board.zOrder).toHaveLength(5)
    const afterFrame = publishes
    expect(afterFrame).toBeLessThanOrEqual(3)
    // A peer's change still waiting is published with this device's own write, which reads back at once.
    peerModel.updateObject('p0', { x: 200 })
    board.createObject({ id: 'mine', type: 'label', x: 0, y: 0 })
    expect(board.objectsById.get('mine')).toBeTruthy()
    expect(board.objectsById.get('p0')!.x).toBe(200)
  })
})

describe('BoardModel', () => {
  let doc: Y.Doc
  let model: BoardModel
  beforeEach(() => { doc = new Y.Doc(); model = new BoardModel(doc, clock) })

  it('makes a text note fragment and does not push an id twice', () => {
    model.zOrder.push(['n'])
    model.createObject({ type: 'text', id: 'n' })
    expect(model.zOrder.toArray()).toEqual(['n'])
    expect(doc.share.has('note:n')).toBe(true)
  })

  it('leaves a patch that changes nothing unwritten, updatedAt included', () => {
    model.createObject({ type: 'label', id: 'a', x: 1 })
    const before = model.objects.get('a')!.get('updatedAt')
    let updates = 0
    doc.on('update', () => updates++)
    model.updateObject('a', { x: 1, fontSize: 26 })
    model.updateObjects([['missing', { x: 3 }], ['a', { width: 320 }]])
    expect(updates).toBe(0)
    expect(model.objects.get('a')!.get('updatedAt')).toBe(before)
  })

  it('removes one pin of a pin map with its threads', () => {
    model.createObject({ type: 'pinMap', id: 'm', pins: [{ id: 'p1', x: 0.1, y: 0.1 }, { id: 'p2', x: 0.9, y: 0.9 }] })
    model.createObject({ type: 'text', id: 'n' })
    model.createConnection({ id: 't', sourceObjectId: 'n', sourcePinId: 'n-pin-top-left', targetObjectId: 'm', targetPinId: 'p1' })
    model.deleteMapPin('m', 'p1')
    expect(model.objects.get('m')!.get('pin:p1')).toBeNull()
    expect((model.record('m')!.pins as { id: string }[]).map((p) => p.id)).toEqual(['p2'])
    expect(model.connections.size).toBe(0)
    model.deleteMapPin('n', 'x')
  })

  it('deleting an id without a record still clears its threads and stacking', () => {
    model.createConnection({ id: 't', sourceObjectId: 'ghost', sourcePinId: '', targetObjectId: 'x', targetPinId: '' })
    model.zOrder.push(['ghost'])
    model.deleteObject('ghost')
    expect(model.connections.size).toBe(0)
    expect(model.zOrder.length).toBe(0)
  })

  it('updates a thread with every given key but id and createdAt', () => {
    model.createConnection({ id: 't', sourceObjectId: 'a', sourcePinId: 'p', targetObjectId: 'b', targetPinId: 'q', createdAt: 1 })
    model.updateConnection('t', { style: 'twine', id: 'zz', createdAt: 99, sourcePinId: 'p' })
    const t = model.thread('t')!
    expect(t).toMatchObject({ id: 't', style: 'twine', createdAt: new Date(1) })
    model.updateConnection('nope', { style: 'chalk' })
  })

  it('keeps the board card in step, writing only what differs', () => {
    model.upkeepFolderCard({ id: 'f1', name: 'Rent strike', color: '#dcc4c4' })
    expect(model.record('folder-f1')).toMatchObject({ type: 'folder', x: 120, y: 360, width: 280, height: 190, name: 'Rent strike' })
    model.updateObject('folder-f1', { x: 500 })
    let updates = 0
    doc.on('update', () => updates++)
    model.upkeepFolderCard({ id: 'f1', name: 'Rent strike', color: '#dcc4c4' })
    expect(updates).toBe(1)
    expect(model.record('folder-f1')!.x).toBe(120)
  })
})
