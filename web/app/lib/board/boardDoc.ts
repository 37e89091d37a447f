import * as Y from 'yjs'
import { recordKinds, rigidKinds, type RecordKind } from './kinds'
import {
  planRecordPatch, readRecord, readThread, rotationJitter, seedRecord,
  type BoardRecord, type RecordInput, type Thread,
} from './records'
import type { Entry } from './coerce'
import { newUuid } from '../uuid'

export const Z_ORDER_ORIGIN = 'z-order'

export interface BoardClock { now(): number; uuid(): string }
const pageClock: BoardClock = { now: () => Date.now(), uuid: () => newUuid() }

export interface ThreadInput {
  id?: string
  sourceObjectId: string; sourcePinId: string; targetObjectId: string; targetPinId: string
  style?: Thread['style']
  createdAt?: number; updatedAt?: number
}

/** Typed writes on one board document. Each operation is one transaction under the board's origin. */
export class BoardModel {
  readonly objects: Y.Map<Y.Map<unknown>>
  readonly connections: Y.Map<Y.Map<unknown>>
  readonly zOrder: Y.Array<string>
  readonly origin: object = { board: true }

  constructor(readonly doc: Y.Doc, private readonly clock: BoardClock = pageClock) {
    this.objects = doc.getMap('objects')
    this.connections = doc.getMap('connections')
    this.zOrder = doc.getArray('zOrder')
  }

  transact<T>(fn: () => T): T {
    let result!: T
    this.doc.transact(() => { result = fn() }, this.origin)
    return result
  }

  record(id: string): BoardRecord | null {
    const map = this.objects.get(id)
    return map instanceof Y.Map ? readRecord(id, map, this.clock.now()) : null
  }

  thread(id: string): Thread | null {
    const map = this.connections.get(id)
    return map instanceof Y.Map ? readThread(id, map, this.clock.now()) : null
  }

  getNoteFragment(id: string): Y.XmlFragment {
    return this.doc.getXmlFragment(`note:${id}`)
  }

  createObject(input: RecordInput): string {
    const id = input.id ?? this.clock.uuid()
    return this.transact(() => {
      const map = new Y.Map<unknown>()
      for (const [key, value] of seedRecord(input, this.zOrder.length, this.clock.now())) map.set(key, value)
      if (input.type === 'text') this.getNoteFragment(id)
      this.objects.set(id, map)
      if (!this.zOrder.toArray().includes(id)) this.zOrder.push([id])
      return id
    })
  }

  updateObject(id: string, patch: Record<string, unknown>): void {
    this.updateObjects([[id, patch]])
  }

  updateObjects(patches: [string, Record<string, unknown>][]): void {
    const now = this.clock.now()
    const planned: [Y.Map<unknown>, [string, unknown][]][] = []
    for (const [id, patch] of patches) {
      const map = this.objects.get(id)
      if (!(map instanceof Y.Map)) continue
      const writes = planRecordPatch(readRecord(id, map, now), patch, now)
      if (writes.length > 0) planned.push([map, writes])
    }
    if (planned.length === 0) return
    this.transact(() => { for (const [map, writes] of planned) for (const [k, v] of writes) map.set(k, v) })
  }

  bringObjectToFront(id: string): void {
    const ids = this.zOrder.toArray()
    if (!ids.includes(id) || ids[ids.length - 1] === id) return
    this.doc.transact(() => {
      for (let i = ids.length - 1; i >= 0; i--) if (ids[i] === id) this.zOrder.delete(i, 1)
      this.zOrder.push([id])
    }, Z_ORDER_ORIGIN)
  }

  private removeObject(id: string): void {
    this.connections.forEach((thread, threadId) => {
      if (thread.get('sourceObjectId') === id || thread.get('targetObjectId') === id) this.connections.delete(threadId)
    })
    this.objects.delete(id)
    const ids = this.zOrder.toArray()
    for (let i = ids.length - 1; i >= 0; i--) if (ids[i] === id) this.zOrder.delete(i, 1)
  }

  deleteObject(id: string): void {
    this.transact(() => this.removeObject(id))
  }

  deleteObjects(ids: string[]): void {
    this.transact(() => { for (const id of ids) this.removeObject(id) })
  }

  deleteMapPin(mapId: string, pinId: string): void {
    const record = this.record(mapId)
    if (!record || record.type !== 'pinMap') return
    const now = this.clock.now()
    this.transact(() => {
      this.connections.forEach((thread, threadId) => {
        if (thread.get('sourcePinId') === pinId || thread.get('targetPinId') === pinId) this.connections.delete(threadId)
      })
      const pins = (record.pins as Entry[]).filter((p) => p.id !== pinId)
      const map = this.objects.get(mapId)!
      for (const [k, v] of planRecordPatch(record, { pins }, now)) map.set(k, v)
    })
  }

  createConnection(input: ThreadInput): string {
    const id = input.id ?? this.clock.uuid()
    const now = this.clock.now()
    this.transact(() => {
      const map = new Y.Map<unknown>()
      map.set('sourceObjectId', input.sourceObjectId)
      map.set('sourcePinId', input.sourcePinId)
      map.set('targetObjectId', input.targetObjectId)
      map.set('targetPinId', input.targetPinId)
      map.set('style', input.style ?? 'red')
      map.set('createdAt', input.createdAt ?? now)
      map.set('updatedAt', input.updatedAt ?? now)
      this.connections.set(id, map)
    })
    return id
  }

  updateConnection(id: string, patch: Partial<Record<string, unknown>>): void {
    const map = this.connections.get(id)
    if (!(map instanceof Y.Map)) return
    this.transact(() => {
      for (const [key, value] of Object.entries(patch)) {
        if (key === 'id' || key === 'createdAt' || value === undefined) continue
        map.set(key, value instanceof Date ? value.getTime() : value)
      }
      map.set('updatedAt', this.clock.now())
    })
  }

  deleteConnection(id: string): void {
    this.transact(() => this.connections.delete(id))
  }

  /** The board's own case-file card, kept in step with the case file at every opening. */
  upkeepFolderCard(folder: { id: string; name: string; color: string }): void {
    const card = folderCardRecord(folder)
    const existing = this.record(card.id!)
    if (!existing) { this.createObject(card); return }
    this.updateObject(card.id!, { folderId: card.folderId, name: card.name, color: card.color, x: 120, y: 360, width: 280, height: 190 })
  }
}

export function folderCardRecord(folder: { id: string; name: string; color: string }): RecordInput {
  return { id: `folder-${folder.id}`, type: 'folder', x: 120, y: 360, width: 280, height: 190, content: '', folderId: folder.id, name: folder.name, color: folder.color }
}

export interface PlacementPicks {
  id?: string
  content?: string
  folder?: { id: string; name: string; color: string }
  card?: { id: string; name: string; role?: string; photoPath?: string }
  file?: { fileName: string; mime: string; size: number }
}

/** A record input for placing a new record; keys that are not fields of the kind are left out. */
export function newRecordInput(type: RecordKind, x: number, y: number, picks: PlacementPicks = {}): RecordInput {
  const id = picks.id ?? newUuid()
  const input: RecordInput = { id, type, x, y, rotation: rigidKinds.includes(type) ? 0 : rotationJitter(id), content: picks.content ?? '' }
  const keys = new Set(recordKinds[type].fields.map((f) => f.key))
  const offer = (key: string, value: unknown) => { if (keys.has(key) && value !== undefined) input[key] = value }
  if (picks.folder) { offer('folderId', picks.folder.id); offer('name', picks.folder.name); offer('color', picks.folder.color) }
  if (picks.card) { offer('contactId', picks.card.id); offer('name', picks.card.name); offer('role', picks.card.role); offer('photoPath', picks.card.photoPath) }
  if (picks.file) { offer('fileName', picks.file.fileName); offer('mime', picks.file.mime); offer('size', picks.file.size) }
  return input
}

/**
 * The two writes record components make: a partial record, or one sub-entry. A sub-entry is put among the entries
 * the document holds now, not those of the face's copy of the record, which lags behind a peer's write until the
 * next render; so a peer's entry that arrived meanwhile is kept. Votes are keyed by their voter's `clientId`.
 */
export function recordPatcher(model: () => BoardModel | null, current: () => BoardRecord) {
  const bound = () => {
    const m = model()
    if (!m) throw new Error('CRDT board not initialized')
    return m
  }
  const patch = (partial: Record<string, unknown>) => bound().updateObject(current().id, partial)
  const fresh = () => model()?.record(current().id) ?? current()
  const setEntry = (field: string, entryId: string, value: Entry | null) => {
    const keyOf = (e: Entry) => e.id ?? (e as { clientId?: string }).clientId
    const entries = ((fresh()[field] as Entry[] | undefined) ?? []).filter((e) => keyOf(e) !== entryId)
    patch({ [field]: value ? [...entries, { ...value, id: entryId }] : entries })
  }
  return { patch, setEntry, fresh }
}
