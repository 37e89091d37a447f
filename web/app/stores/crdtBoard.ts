import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import * as Y from 'yjs'
import { mirrorSharedMap } from '../lib/docSession'
import { BoardModel, Z_ORDER_ORIGIN, type ThreadInput } from '../lib/board/boardDoc'
import { dedupeZOrder, orderedObjects, readRecord, readThread, type BoardRecord, type RecordInput, type Thread } from '../lib/board/records'
import type { Entry } from '../lib/board/coerce'
import { useCrdtSession } from './crdtSession'
import { createBoardUndoManager } from '../lib/board/undoScope'

const NOT_BOUND = 'CRDT board not initialized'

interface Binding {
  model: BoardModel
  undoManager: Y.UndoManager
  stop: () => void
  addListeners: Set<(id: string, transaction: Y.Transaction) => void>
}

export const useCrdtBoard = defineStore('crdtBoard', {
  state: () => ({
    boardId: null as string | null,
    objects: [] as BoardRecord[],
    objectsById: new Map<string, BoardRecord>(),
    connections: [] as Thread[],
    connectionsById: new Map<string, Thread>(),
    zOrder: [] as string[],
    binding: null as Binding | null,
  }),
  getters: {
    orderedObjects: (s): BoardRecord[] => orderedObjects(s.objects, s.zOrder),
    doc: (s) => s.binding?.model.doc ?? null,
    yObjects: (s) => s.binding?.model.objects ?? null,
    undoManager: (s) => s.binding?.undoManager ?? null,
  },
  actions: {
    initialize() {
      const session = useCrdtSession()
      if (!session.isReady || !session.doc || !session.boardId) throw new Error('CRDT session is not ready')
      if (this.binding && this.boardId === session.boardId && this.binding.model.doc === session.doc) return
      this.destroy()
      const model = new BoardModel(session.doc)
      const undoManager = createBoardUndoManager(model)
      const addListeners = new Set<(id: string, t: Y.Transaction) => void>()
      const records = new Map<string, BoardRecord>()
      const recordList: BoardRecord[] = []
      const threads = new Map<string, Thread>()
      const threadList: Thread[] = []
      // Each change publishes new lists of new (never mutated) records, so the lists need no deep proxies: reading
      // thousands of records through them on every frame of a peer's drag would cost more than the drawing.
      const publishRecords = () => { this.objects = markRaw([...recordList]); this.objectsById = markRaw(new Map(records)) }
      const publishZ = () => { this.zOrder = dedupeZOrder(model.zOrder.toArray()) }
      const publishThreads = () => { this.connections = markRaw([...threadList]); this.connectionsById = markRaw(new Map(threads)) }
      const stopObjects = mirrorSharedMap(model.objects, (id, map) => readRecord(id, map), records, recordList,
        (id, t) => { for (const l of addListeners) l(id, t) })
      const stopThreads = mirrorSharedMap(model.connections, (id, map) => readThread(id, map), threads, threadList)
      // A peer's changes arrive as many small transactions; they reach the page once per display frame. This
      // device's own writes publish at once, so what it just wrote reads back in the same task.
      const frames = typeof requestAnimationFrame === 'function'
      let frame = 0
      let late: ReturnType<typeof setTimeout> | null = null
      let dirty = { records: false, threads: false, z: false }
      const flush = () => {
        if (frame) { cancelAnimationFrame(frame); frame = 0 }
        if (late) { clearTimeout(late); late = null }
        if (dirty.records) publishRecords()
        if (dirty.threads) publishThreads()
        if (dirty.z) publishZ()
        dirty = { records: false, threads: false, z: false }
      }
      const changed = (what: 'records' | 'threads' | 'z', t: Y.Transaction) => {
        dirty[what] = true
        if (t.local || !frames) flush()
        else if (!frame) {
          frame = requestAnimationFrame(() => { frame = 0; flush() })
          // A hidden page gets no frames; its lists still follow the peers.
          late = setTimeout(flush, 250)
        }
      }
      const onObjects = (_e: unknown, t: Y.Transaction) => changed('records', t)
      const onThreads = (_e: unknown, t: Y.Transaction) => changed('threads', t)
      const onZ = (_e: unknown, t: Y.Transaction) => changed('z', t)
      // Registered after the mirrors, so the lists are current when they are published.
      model.objects.observeDeep(onObjects)
      model.connections.observeDeep(onThreads)
      model.zOrder.observe(onZ)
      this.boardId = session.boardId
      publishRecords(); publishThreads(); publishZ()
      this.binding = markRaw({
        model, undoManager, addListeners,
        stop: () => {
          if (frame) cancelAnimationFrame(frame)
          if (late) clearTimeout(late)
          stopObjects(); stopThreads()
          model.objects.unobserveDeep(onObjects)
          model.connections.unobserveDeep(onThreads)
          model.zOrder.unobserve(onZ)
        },
      })
    },
    model(): BoardModel {
      if (!this.binding) throw new Error(NOT_BOUND)
      return this.binding.model as BoardModel
    },
    createObject(input: RecordInput) { return this.model().createObject(input) },
    updateObject(id: string, patch: Record<string, unknown>) { this.model().updateObject(id, patch) },
    updateObjects(patches: [string, Record<string, unknown>][]) { this.model().updateObjects(patches) },
    bringObjectToFront(id: string) { this.binding?.model.bringObjectToFront(id) },
    deleteObject(id: string) { this.model().deleteObject(id) },
    deleteObjects(ids: string[]) { this.model().deleteObjects(ids) },
    deleteMapPin(mapId: string, pinId: string) { this.model().deleteMapPin(mapId, pinId) },
    createConnection(input: ThreadInput) { return this.model().createConnection(input) },
    updateConnection(id: string, patch: Record<string, unknown>) { this.model().updateConnection(id, patch) },
    deleteConnection(id: string) { this.model().deleteConnection(id) },
    getNoteFragment(id: string) { return this.model().getNoteFragment(id) },
    transact<T>(fn: () => T): T { return this.model().transact(fn) },
    upkeepFolderCard(folder: { id: string; name: string; color: string }) { this.model().upkeepFolderCard(folder) },
    onObjectAdd(listener: (id: string, t: Y.Transaction) => void): () => void {
      const listeners = this.model() && this.binding!.addListeners
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    setEntry(recordId: string, field: string, entryId: string, value: Entry | null) {
      const current = this.objectsById.get(recordId)
      if (!current) return
      const entries = ((current[field] as Entry[] | undefined) ?? []).filter((e) => e.id !== entryId)
      this.updateObject(recordId, { [field]: value ? [...entries, { ...value, id: entryId }] : entries })
    },
    /** Closes the running undo step so the next write stands alone. */
    closeUndoStep() { this.binding?.undoManager.stopCapturing() },
    undo() { this.binding?.undoManager.undo() },
    redo() { this.binding?.undoManager.redo() },
    destroy() {
      if (this.binding) { this.binding.stop(); this.binding.undoManager.destroy() }
      this.$reset()
    },
  },
})

export { Z_ORDER_ORIGIN }
