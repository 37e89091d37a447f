import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { BoardModel } from '../app/lib/board/boardDoc'
import { createBoardUndoManager } from '../app/lib/board/undoScope'

let n = 0
const clock = { now: () => 1000 + ++n, uuid: () => `id${++n}` }

function board() {
  const doc = new Y.Doc()
  const model = new BoardModel(doc, clock)
  const undo = createBoardUndoManager(model, 0)
  return { doc, model, undo }
}
const pos = (m: BoardModel, id: string) => { const r = m.record(id)!; return [r.x, r.y] }

/** Another device's document, synced both ways with the first. */
function peerOf(doc: Y.Doc) {
  const other = new Y.Doc()
  Y.applyUpdate(other, Y.encodeStateAsUpdate(doc))
  doc.on('update', (u: Uint8Array, origin: unknown) => { if (origin !== 'remote') Y.applyUpdate(other, u, 'remote') })
  other.on('update', (u: Uint8Array, origin: unknown) => { if (origin !== 'remote') Y.applyUpdate(doc, u, 'remote') })
  return new BoardModel(other, clock)
}

describe('the board undo scope', () => {
  it('undoes a move of three records in one step', () => {
    const { model, undo } = board()
    for (const id of ['a', 'b', 'c']) model.createObject({ id, type: 'text', x: 0, y: 0 })
    undo.stopCapturing()
    model.updateObjects([['a', { x: 20, y: 20 }], ['b', { x: 40, y: 20 }], ['c', { x: 60, y: 20 }]])
    undo.undo()
    expect(['a', 'b', 'c'].map((id) => pos(model, id))).toEqual([[0, 0], [0, 0], [0, 0]])
    undo.redo()
    expect(pos(model, 'c')).toEqual([60, 20])
  })

  it('writes within the capture window join one step', () => {
    const doc = new Y.Doc()
    const model = new BoardModel(doc, clock)
    const undo = createBoardUndoManager(model, 60000)
    model.createObject({ id: 'a', type: 'text', x: 0, y: 0, height: 150 })
    undo.stopCapturing()
    model.updateObject('a', { x: 40 })
    model.updateObject('a', { height: 300 })
    undo.undo()
    expect(model.record('a')!.x).toBe(0)
    expect(model.record('a')!.height).toBe(150)
  })

  it("never undoes stacking, note text or a peer's writes", () => {
    const { doc, model, undo } = board()
    model.transact(() => { model.createObject({ id: 'a', type: 'text' }); model.createObject({ id: 'b', type: 'text' }) })
    undo.stopCapturing()
    model.updateObject('a', { x: 50 })
    model.bringObjectToFront('a')
    model.getNoteFragment('a').insert(0, [new Y.XmlText('typed')])
    peerOf(doc).updateObject('b', { x: 400 })
    undo.undo()
    expect(model.record('a')!.x).toBe(0)
    expect(model.zOrder.toArray()).toEqual(['b', 'a'])
    expect(model.getNoteFragment('a').toString()).toContain('typed')
    expect(model.record('b')!.x).toBe(400)
    // What is left to undo is this device's own creation of both records.
    undo.undo()
    expect(model.objects.size).toBe(0)
    expect(undo.canUndo()).toBe(false)
  })

  it("keeps a peer's later change to another key when undoing its own", () => {
    const { doc, model, undo } = board()
    model.createObject({ id: 'a', type: 'label', x: 0, y: 0, content: 'old' })
    undo.stopCapturing()
    model.updateObject('a', { x: 100 })
    const peer = peerOf(doc)
    peer.updateObject('a', { content: 'peer text' })
    undo.undo()
    expect(model.record('a')!.x).toBe(0)
    expect(model.record('a')!.content).toBe('peer text')
  })

  it('deleting a record with two threads comes back whole in one step', () => {
    const { model, undo } = board()
    for (const id of ['a', 'b', 'c']) model.createObject({ id, type: 'text' })
    model.createConnection({ id: 't1', sourceObjectId: 'a', sourcePinId: 'a-pin-top-left', targetObjectId: 'b', targetPinId: 'b-pin-top-left' })
    model.createConnection({ id: 't2', sourceObjectId: 'c', sourcePinId: 'c-pin-top-left', targetObjectId: 'a', targetPinId: 'a-pin-top-right' })
    undo.stopCapturing()
    model.deleteObject('a')
    expect(model.connections.size).toBe(0)
    undo.undo()
    expect(model.record('a')).not.toBeNull()
    expect([...model.connections.keys()].sort()).toEqual(['t1', 't2'])
    expect(model.zOrder.toArray()).toContain('a')
  })
})
