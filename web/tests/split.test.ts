import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import * as Y from 'yjs'
import { ApiError, type SeedInput } from '../app/lib/api'
import { BoardModel } from '../app/lib/board/boardDoc'
import { readRecord, readThread, type BoardRecord, type Thread } from '../app/lib/board/records'
import { applySplitHere, buildSeedUpdate, newCaseFileId, planSplit, watchSplit } from '../app/lib/board/split'
import { SPLIT_TEXTS, useBoardSplit } from '../app/stores/boardSplit'
import { useBoardUi } from '../app/stores/boardUi'
import { useCanvas } from '../app/stores/canvas'
import { useCrdtBoard } from '../app/stores/crdtBoard'
import { useCrdtSession } from '../app/stores/crdtSession'
import { foldersTransport } from '../app/stores/folders'

let tick = 1000
const clock = { now: () => ++tick, uuid: () => crypto.randomUUID() }

/** A board: a photo that stays, a note and a label that move, the board's own card. */
function crowdedBoard() {
  const model = new BoardModel(new Y.Doc(), clock)
  model.upkeepFolderCard({ id: 'old', name: 'Old file', color: '#aabbcc' })
  model.createObject({ id: 'photo', type: 'image', x: 1000, y: 100, filePath: '/media/folders/old/images/p1' })
  model.createObject({ id: 'note', type: 'text', x: 100, y: 1000 })
  model.createObject({ id: 'label', type: 'label', x: 400, y: 1030, content: 'Tag' })
  model.createObject({ id: 'pic', type: 'image', x: 700, y: 1100, filePath: '/media/folders/old/images/m9?original=1' })
  return model
}

function tie(model: BoardModel, id: string, from: string, to: string, createdAt: number, style: Thread['style'] = 'red') {
  model.createConnection({ id, sourceObjectId: from, sourcePinId: `${from}-pin-top-left`, targetObjectId: to, targetPinId: `${to}-pin-top-right`, style, createdAt })
}

function stateOf(model: BoardModel) {
  const records = new Map<string, BoardRecord>()
  model.objects.forEach((m, id) => records.set(id, readRecord(id, m)))
  const threads: Thread[] = []
  model.connections.forEach((m, id) => threads.push(readThread(id, m)))
  return { records, threads, zOrder: model.zOrder.toArray() }
}

function plan(model: BoardModel, selection: string[]) {
  return planSplit({ ...stateOf(model), selection, linkId: 'link', backLinkId: 'back', snap: true })
}

function loadSeed(update: Uint8Array) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, update)
  return new BoardModel(doc, clock)
}

const target = { id: 'newfile123', name: 'Spin-off', color: '#112233' }
const source = { id: 'old', name: 'Old file', color: '#aabbcc' }

describe('planning a move', () => {
  it('needs two movable records; the board card never moves', () => {
    const model = crowdedBoard()
    expect(plan(model, ['note'])).toBeNull()
    expect(plan(model, ['note', 'folder-old'])).toBeNull()
    expect(plan(model, ['note', 'gone'])).toBeNull()
    expect(plan(model, ['label', 'note', 'folder-old'])!.moved).toEqual(['note', 'label'])
  })

  it('centres the snapped link card on the moved records and shifts them next to the new card', () => {
    const p = plan(crowdedBoard(), ['note', 'label'])!
    // note 100..380 x 1000..1280 (text box 280 x 280), label 400..600 x 1030..1110 (label box 200 x 80)
    const note = readRecord('n', new Map(Object.entries({ type: 'text' })))
    const label = readRecord('l', new Map(Object.entries({ type: 'label' })))
    const maxX = Math.max(100 + note.width, 400 + label.width)
    const maxY = Math.max(1000 + note.height, 1030 + label.height)
    const snap = (v: number) => Math.round(v / 20) * 20
    expect(p.here.link).toEqual({ x: snap((100 + maxX - 240) / 2), y: snap((1000 + maxY - 160) / 2) })
    expect(p.there.offset).toEqual({ x: 460, y: -640 })
    expect(p.there.backLink).toBeNull()
  })
})

describe('two records joined by one thread', () => {
  it('go to the new board with their thread and leave a link card and no thread behind', () => {
    const model = crowdedBoard()
    tie(model, 't', 'note', 'label', 5)
    const p = plan(model, ['note', 'label'])!
    expect(p.internal).toEqual(['t'])
    expect(p.crossing).toEqual([])

    const seed = buildSeedUpdate(model.doc, p, target, source, 'back')
    const there = loadSeed(seed.update)
    expect(there.zOrder.toArray()).toEqual(['folder-newfile123', 'note', 'label'])
    expect(there.record('folder-newfile123')).toMatchObject({ type: 'folder', x: 120, y: 360, width: 280, height: 190, folderId: 'newfile123', name: 'Spin-off', zIndex: 0 })
    expect(there.record('note')).toMatchObject({ x: 560, y: 360 })
    expect(there.record('label')).toMatchObject({ x: 860, y: 390, content: 'Tag' })
    expect(there.thread('t')).toMatchObject({ sourceObjectId: 'note', targetObjectId: 'label' })
    expect(there.record('back')).toBeNull()
    expect(seed.media).toEqual([])

    applySplitHere(model, null, p, { ...target, cardId: 'link' })
    const here = stateOf(model)
    expect([...here.records.keys()].sort()).toEqual(['folder-old', 'link', 'photo', 'pic'])
    expect(here.records.get('link')).toMatchObject({ type: 'folderLink', folderId: 'newfile123', name: 'Spin-off', color: '#112233', rotation: 0, ...p.here.link })
    expect(here.threads).toEqual([])
  })
})

describe('threads that cross the move', () => {
  it('merge parallels on both boards and are re-tied to the two link cards', () => {
    const model = crowdedBoard()
    tie(model, 'older', 'photo', 'note', 10)
    tie(model, 'newer', 'photo', 'note', 20)
    tie(model, 'twine', 'photo', 'note', 30, 'twine')
    const p = plan(model, ['note', 'label'])!
    expect(p.crossing.map((c) => c.moved)).toEqual(['target', 'target', 'target'])
    expect(p.here.collapse).toEqual(['newer'])
    expect(p.there.collapse).toEqual(['newer'])
    expect(p.here.rewire.map((r) => [r.id, r.end, r.objectId, r.pinId])).toEqual([
      ['older', 'target', 'link', 'link-pin-top-right'], ['twine', 'target', 'link', 'link-pin-top-right'],
    ])
    expect(p.there.backLink).toEqual({ x: 120, y: 610 })

    const there = loadSeed(buildSeedUpdate(model.doc, p, target, source, 'back').update)
    expect(there.zOrder.toArray()).toEqual(['folder-newfile123', 'back', 'note', 'label'])
    expect(there.record('back')).toMatchObject({ type: 'folderLink', x: 120, y: 610, folderId: 'old', name: 'Old file', color: '#aabbcc', zIndex: 1 })
    expect(there.thread('older')).toMatchObject({ sourceObjectId: 'back', sourcePinId: 'back-pin-top-right', targetObjectId: 'note' })
    expect(there.thread('newer')).toBeNull()

    applySplitHere(model, null, p, { ...target, cardId: 'link' })
    const kept = stateOf(model).threads.map((t) => [t.id, t.sourceObjectId, t.targetObjectId, t.targetPinId]).sort()
    expect(kept).toEqual([['older', 'photo', 'link', 'link-pin-top-right'], ['twine', 'photo', 'link', 'link-pin-top-right']])
  })
})

describe('what the new board copies', () => {
  it('re-homes media paths, keeping their query, and lists each original once', () => {
    const model = crowdedBoard()
    model.updateObject('label', { content: '/media/folders/old/images/m9#x' })
    const seed = buildSeedUpdate(model.doc, plan(model, ['pic', 'label'])!, target, source, 'back')
    expect(seed.media).toEqual(['/media/folders/old/images/m9'])
    const there = loadSeed(seed.update)
    expect(there.record('pic')!.filePath).toBe('/media/folders/newfile123/images/m9?original=1')
    expect(there.record('label')!.content).toBe('/media/folders/newfile123/images/m9#x')
  })

  it("copies a moved note's rich text", () => {
    const model = crowdedBoard()
    const para = new Y.XmlElement('paragraph')
    para.insert(0, [new Y.XmlText('Keep this')])
    model.getNoteFragment('note').insert(0, [para])
    const there = loadSeed(buildSeedUpdate(model.doc, plan(model, ['note', 'label'])!, target, source, 'back').update)
    expect(there.doc.getXmlFragment('note:note').toString()).toBe('<paragraph>Keep this</paragraph>')
  })
})

describe('watching the old board during the move', () => {
  const cases: [string, (m: BoardModel) => void, boolean][] = [
    ['a key of a moved record', (m) => m.updateObject('note', { x: 140 }), true],
    ['a moved record deleted', (m) => m.deleteObject('label'), true],
    ['a new thread to a moved record', (m) => tie(m, 'n', 'photo', 'label', 40), true],
    ['a crossing thread restyled', (m) => m.updateConnection('x', { style: 'chalk' }), true],
    ["a moved note's text", (m) => m.getNoteFragment('note').insert(0, [new Y.XmlText('hi')]), true],
    ['a record that stays', (m) => m.updateObject('photo', { x: 10 }), false],
    ['a thread between records that stay', (m) => tie(m, 'o', 'photo', 'pic', 50), false],
  ]
  it.each(cases)('%s -> tripped %s', (_, change, tripped) => {
    const model = crowdedBoard()
    tie(model, 'x', 'photo', 'note', 10)
    model.getNoteFragment('note')
    const watch = watchSplit(model.doc, plan(model, ['note', 'label'])!)
    change(model)
    expect(watch.tripped).toBe(tripped)
    watch.stop()
    watch.stop()
  })

  it('also trips on a remote change', () => {
    const model = crowdedBoard()
    const peer = new Y.Doc()
    Y.applyUpdate(peer, Y.encodeStateAsUpdate(model.doc))
    const watch = watchSplit(model.doc, plan(model, ['note', 'label'])!)
    const before = Y.encodeStateVector(peer)
    peer.getMap<Y.Map<unknown>>('objects').get('label')!.set('content', 'changed')
    Y.applyUpdate(model.doc, Y.encodeStateAsUpdate(peer, before))
    expect(watch.tripped).toBe(true)
  })
})

describe('new case-file ids', () => {
  it('skip bytes of 252 and up and map the rest modulo 36', () => {
    const draws = [[252, 255, 0, 35, 36, 71, 251, 253], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]]
    let i = 0
    const random = (b: Uint8Array) => { b.fill(0); b.set(draws[i++]!.slice(0, b.length)); return b }
    // first draw: 0 35 0 35 (251 % 36 = 35), then the zero padding fills the rest
    expect(newCaseFileId(random)).toBe('0z0zz00000')
    expect(newCaseFileId()).toMatch(/^[0-9a-z]{10}$/)
  })
})

describe('the boardSplit store', () => {
  let seeded: SeedInput[]
  let deleted: string[]
  let answer: (input: SeedInput) => Promise<unknown>

  beforeEach(() => {
    setActivePinia(createPinia())
    seeded = []
    deleted = []
    answer = async (input) => ({ id: input.id, name: input.name, color: input.color, createdAt: 1, archived: false, isTemplate: false })
    foldersTransport.api = {
      ...foldersTransport.api,
      createSeeded: async (input: SeedInput) => { seeded.push(input); return (await answer(input)) as never },
      remove: async (id: string) => { deleted.push(id) },
    }
  })

  function openBoard({ synced = true } = {}) {
    const session = useCrdtSession()
    session.initialize('old', { userId: 'u1', userName: 'Ann', color: '#123456' })
    session.session!.network.synced = synced
    const board = useCrdtBoard()
    board.initialize()
    const model = board.model()
    model.upkeepFolderCard(source)
    model.createObject({ id: 'photo', type: 'image', x: 1000, y: 100 })
    model.createObject({ id: 'note', type: 'text', x: 100, y: 1000 })
    model.createObject({ id: 'label', type: 'label', x: 400, y: 1030 })
    model.createConnection({ id: 't', sourceObjectId: 'photo', sourcePinId: 'photo-pin-top-left', targetObjectId: 'note', targetPinId: 'note-pin-top-left' })
    board.closeUndoStep()
    useCanvas().selectedObjects = ['note', 'label']
    return { session, board, split: useBoardSplit() }
  }

  it('files the new case file, then moves the records; one undo brings them back', async () => {
    const { board, split } = openBoard()
    expect(split.offered).toBe(true)
    expect(split.blocked).toBeNull()
    const id = await split.run('  Spin-off ', '#112233')
    expect(id).toMatch(/^[0-9a-z]{10}$/)
    expect(seeded[0]).toMatchObject({ id, name: 'Spin-off', color: '#112233', media: [] })
    expect(split.phase).toBe('idle')
    expect(board.objectsById.has('note')).toBe(false)
    const link = board.objects.find((o) => o.type === 'folderLink')!
    expect(link).toMatchObject({ folderId: id, name: 'Spin-off' })
    expect(useCanvas().selectedObjects).toEqual([link.id])
    expect(board.connectionsById.get('t')).toMatchObject({ sourceObjectId: 'photo', targetObjectId: link.id })

    board.undo()
    expect(board.objectsById.has('note')).toBe(true)
    expect(board.objectsById.has(link.id)).toBe(false)
    expect(board.connectionsById.get('t')).toMatchObject({ targetObjectId: 'note' })
    expect(deleted).toEqual([])
  })

  it.each([
    ['no answer', () => new ApiError('POST', '/api/folders/seeded', null, ''), SPLIT_TEXTS.noAnswer('Spin-off')],
    ['a full disk', () => new ApiError('POST', '/api/folders/seeded', 507, 'Insufficient Storage'), SPLIT_TEXTS.diskFull],
    ['a refusal', () => new ApiError('POST', '/api/folders/seeded', 400, 'Bad Request'), SPLIT_TEXTS.refused],
  ])('on %s nothing moves and the text says so', async (_, failure, text) => {
    const { board, split } = openBoard()
    answer = async () => { throw failure() }
    expect(await split.run('Spin-off', '#112233')).toBeNull()
    expect(split.error).toBe(text)
    expect(split.phase).toBe('idle')
    expect(board.objectsById.has('note')).toBe(true)
    split.dismiss()
    expect(split.error).toBeNull()
  })

  it('undoes the filing when a moved record changes meanwhile', async () => {
    const { board, split } = openBoard()
    const stored = answer
    answer = async (input) => { board.updateObject('label', { content: 'edited elsewhere' }); return stored(input) }
    expect(await split.run('Spin-off', '#112233')).toBeNull()
    expect(split.error).toBe(SPLIT_TEXTS.changed)
    expect(deleted).toEqual([seeded[0]!.id])
    expect(board.objectsById.has('note')).toBe(true)
  })

  it('keeps the filed case file and moves nothing when the connection was lost', async () => {
    const { session, board, split } = openBoard()
    const stored = answer
    answer = async (input) => { session.session!.network.lost = true; return stored(input) }
    expect(await split.run('Spin-off', '#112233')).toBeNull()
    expect(split.error).toBe(SPLIT_TEXTS.noAnswer('Spin-off'))
    expect(deleted).toEqual([])
    expect(board.objectsById.has('note')).toBe(true)
  })

  it('is not offered for one record or while a thread is drawn, and blocked while not synced', async () => {
    const { split } = openBoard({ synced: false })
    expect(split.offered).toBe(true)
    expect(split.blocked).toBe(SPLIT_TEXTS.blocked)
    expect(await split.run('Spin-off', '#112233')).toBeNull()
    useCrdtSession().session!.network.synced = true
    useBoardUi().mode = 'creatingConnection'
    expect(split.offered).toBe(false)
    useBoardUi().mode = 'idle'
    useCanvas().selectedObjects = ['note']
    expect(split.offered).toBe(false)
    expect(await split.run('Spin-off', '#112233')).toBeNull()
    expect(seeded).toEqual([])
  })

  it('names the source case file from the list, else from the board card', () => {
    const { split } = openBoard()
    expect(split.source).toEqual({ id: 'old', name: 'Old file', color: '#aabbcc' })
    expect(split.sourceColor).toBe('#aabbcc')
  })
})
