// Moving records to a new case file: the plan, the new board's one update, the watch that keeps the move
// all-or-nothing, and the change on the old board once the host has stored the new one.
import * as Y from 'yjs'
import { folderCardRecord, newRecordInput, type BoardModel } from './boardDoc'
import { snapPosition } from './camera'
import { recordKinds } from './kinds'
import { seedRecord, type BoardRecord, type Thread } from './records'
import { mapPinPosition, nearestTopPin, recordCentre, type PinnedRecord, type Point } from './threadGeometry'
import { boardMediaPath, parseBoardMediaPath } from '../mediaPaths'

export type End = 'source' | 'target'
export interface Rewire { id: string; end: End; objectId: string; pinId: string }

export interface SplitPlan {
  moved: string[]
  internal: string[]
  crossing: { id: string; moved: End }[]
  here: { link: Point; rewire: Rewire[]; collapse: string[] }
  there: { backLink: Point | null; offset: Point; rewire: Rewire[]; collapse: string[] }
}

export interface CaseFileFace { id: string; name: string; color: string }

export const NEW_CARD_AT: Point = { x: 120, y: 360 }
export const MOVED_AT: Point = { x: 560, y: 360 }
export const BACK_LINK_AT: Point = { x: 120, y: 610 }
const LINK_BOX = recordKinds.folderLink.box

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz'

/** Ten characters of [0-9a-z] from cryptographic bytes; bytes of 252 and up are skipped so each is equally likely. */
export function newCaseFileId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  let id = ''
  while (id.length < 10) {
    for (const b of random(new Uint8Array(16))) {
      if (b >= 252) continue
      id += ID_ALPHABET[b % 36]
      if (id.length === 10) break
    }
  }
  return id
}

const other = (end: End): End => (end === 'source' ? 'target' : 'source')
const endObject = (t: Thread, end: End) => (end === 'source' ? t.sourceObjectId : t.targetObjectId)
const endPin = (t: Thread, end: End) => (end === 'source' ? t.sourcePinId : t.targetPinId)

function endKey(records: ReadonlyMap<string, BoardRecord>, t: Thread, end: End): string {
  const id = endObject(t, end)
  return records.get(id)?.type === 'pinMap' ? `${id}#${endPin(t, end)}` : id
}

function endPosition(records: ReadonlyMap<string, BoardRecord>, t: Thread, end: End): Point {
  const r = records.get(endObject(t, end))!
  return (r.type === 'pinMap' ? mapPinPosition(r, endPin(t, end)) : null) ?? recordCentre(r)
}

/** All but the oldest thread (by createdAt, then id) of each group: they would become identical threads. */
export function mergeParallelThreads(threads: Thread[], groupKey: (t: Thread) => string): string[] {
  const groups = new Map<string, Thread[]>()
  for (const t of threads) {
    const key = groupKey(t)
    groups.set(key, [...(groups.get(key) ?? []), t])
  }
  const out: string[] = []
  for (const group of groups.values()) {
    group.sort((a, b) => a.createdAt.getTime() - b.createdAt.getTime() || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    out.push(...group.slice(1).map((t) => t.id))
  }
  return out
}

const linkCardAt = (id: string, at: Point): PinnedRecord => ({ id, type: 'folderLink', x: at.x, y: at.y, width: LINK_BOX.width, height: LINK_BOX.height })

function nearestPinId(card: PinnedRecord, p: Point): string {
  return nearestTopPin(card, p)!.id
}

export interface PlanInput {
  records: ReadonlyMap<string, BoardRecord>
  threads: Iterable<Thread>
  zOrder: readonly string[]
  selection: readonly string[]
  linkId: string
  backLinkId: string
  snap: boolean
  at?: Point
}

const round20 = (v: number) => Math.round(v / 20) * 20 || 0

export function planSplit(input: PlanInput): SplitPlan | null {
  const { records } = input
  const movable = new Set(input.selection.filter((id) => records.has(id) && records.get(id)!.type !== 'folder'))
  if (movable.size < 2) return null
  const moved: string[] = []
  for (const id of [...input.zOrder, ...records.keys()]) {
    if (movable.has(id) && !moved.includes(id)) moved.push(id)
  }
  const movedSet = new Set(moved)

  const internal: string[] = []
  const crossing: { id: string; moved: End }[] = []
  const crossingThreads: { thread: Thread; moved: End }[] = []
  for (const t of input.threads) {
    const s = movedSet.has(t.sourceObjectId)
    const g = movedSet.has(t.targetObjectId)
    if (s && g) internal.push(t.id)
    else if (s !== g) {
      const movedEnd: End = s ? 'source' : 'target'
      if (!records.has(endObject(t, other(movedEnd)))) continue
      crossing.push({ id: t.id, moved: movedEnd })
      crossingThreads.push({ thread: t, moved: movedEnd })
    }
  }

  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const id of moved) {
    const r = records.get(id)!
    minX = Math.min(minX, r.x)
    minY = Math.min(minY, r.y)
    maxX = Math.max(maxX, r.x + r.width * r.scaleX)
    maxY = Math.max(maxY, r.y + r.height * r.scaleY)
  }
  const rawLink = input.at ?? { x: (minX + maxX - LINK_BOX.width) / 2, y: (minY + maxY - LINK_BOX.height) / 2 }
  const link = snapPosition(rawLink.x, rawLink.y, input.snap)
  const offset = { x: round20(MOVED_AT.x - minX), y: round20(MOVED_AT.y - minY) }
  const backLink = crossing.length > 0 ? { ...BACK_LINK_AT } : null

  const threadsOf = crossingThreads.map((c) => c.thread)
  const movedEndOf = new Map(crossingThreads.map((c) => [c.thread.id, c.moved]))
  const hereCollapse = mergeParallelThreads(threadsOf, (t) => `${endKey(records, t, other(movedEndOf.get(t.id)!))}\u0000${t.style}`)
  const thereCollapse = mergeParallelThreads(threadsOf, (t) => `${endKey(records, t, movedEndOf.get(t.id)!)}\u0000${t.style}`)

  const linkCard = linkCardAt(input.linkId, link)
  const hereRewire: Rewire[] = crossingThreads
    .filter(({ thread }) => !hereCollapse.includes(thread.id))
    .map(({ thread, moved: end }) => ({
      id: thread.id, end, objectId: input.linkId, pinId: nearestPinId(linkCard, endPosition(records, thread, other(end))),
    }))
  const backCard = backLink && linkCardAt(input.backLinkId, backLink)
  const thereRewire: Rewire[] = backCard
    ? crossingThreads
        .filter(({ thread }) => !thereCollapse.includes(thread.id))
        .map(({ thread, moved: end }) => {
          const p = endPosition(records, thread, end)
          return { id: thread.id, end: other(end), objectId: input.backLinkId, pinId: nearestPinId(backCard, { x: p.x + offset.x, y: p.y + offset.y }) }
        })
    : []

  return {
    moved, internal, crossing,
    here: { link, rewire: hereRewire, collapse: hereCollapse },
    there: { backLink, offset, rewire: thereRewire, collapse: thereCollapse },
  }
}

function isPlain(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && Object.getPrototypeOf(v) === Object.prototype
}

/** A stored value with every board media path moved under `folderId`; the original paths go into `media`. */
function rehomeMedia(value: unknown, folderId: string, media: Set<string>): unknown {
  if (typeof value === 'string') {
    const path = parseBoardMediaPath(value)
    if (!path) return value
    media.add(boardMediaPath(path.folderId, path.kind, path.id))
    return boardMediaPath(folderId, path.kind, path.id) + path.query
  }
  if (Array.isArray(value)) return value.map((v) => rehomeMedia(v, folderId, media))
  if (isPlain(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, rehomeMedia(v, folderId, media)]))
  return value
}

function copyValue(value: unknown, folderId: string, media: Set<string>): unknown {
  return value instanceof Y.AbstractType ? value.clone() : rehomeMedia(value, folderId, media)
}

function seededMap(entries: [string, unknown][]): Y.Map<unknown> {
  const map = new Y.Map<unknown>()
  for (const [k, v] of entries) map.set(k, v)
  return map
}

export interface SeedUpdate { update: Uint8Array; media: string[] }

/** The new case file's whole board as one update, and the media files the host copies for it. */
export function buildSeedUpdate(old: Y.Doc, plan: SplitPlan, target: CaseFileFace, source: CaseFileFace, backLinkId: string, now = Date.now()): SeedUpdate {
  const doc = new Y.Doc()
  const media = new Set<string>()
  const oldObjects = old.getMap<Y.Map<unknown>>('objects')
  const oldThreads = old.getMap<Y.Map<unknown>>('connections')
  doc.transact(() => {
    const objects = doc.getMap<Y.Map<unknown>>('objects')
    const threads = doc.getMap<Y.Map<unknown>>('connections')
    const card = folderCardRecord(target)
    objects.set(card.id!, seededMap(seedRecord({ ...card, zIndex: 0 }, 0, now)))
    const order = [card.id!]
    if (plan.there.backLink) {
      const back = { id: backLinkId, type: 'folderLink' as const, ...plan.there.backLink, rotation: 0, content: '', folderId: source.id, name: source.name, color: source.color, zIndex: 1 }
      objects.set(backLinkId, seededMap(seedRecord(back, 1, now)))
      order.push(backLinkId)
    }
    for (const id of plan.moved) {
      const stored = oldObjects.get(id)
      if (!(stored instanceof Y.Map)) continue
      const copy = new Y.Map<unknown>()
      for (const [k, v] of stored.entries()) copy.set(k, copyValue(v, target.id, media))
      const at = (k: 'x' | 'y') => (typeof stored.get(k) === 'number' ? (stored.get(k) as number) : 0)
      copy.set('x', at('x') + plan.there.offset.x)
      copy.set('y', at('y') + plan.there.offset.y)
      objects.set(id, copy)
      order.push(id)
      const note = `note:${id}`
      if (stored.get('type') === 'text' && old.share.has(note)) {
        const from = old.getXmlFragment(note)
        doc.getXmlFragment(note).insert(0, from.toArray().map((n) => n.clone()) as (Y.XmlElement | Y.XmlText)[])
      }
    }
    const rewires = new Map(plan.there.rewire.map((r) => [r.id, r]))
    const copied = [...plan.internal, ...plan.crossing.map((c) => c.id).filter((id) => !plan.there.collapse.includes(id))]
    for (const id of copied) {
      const stored = oldThreads.get(id)
      if (!(stored instanceof Y.Map)) continue
      const copy = new Y.Map<unknown>()
      for (const [k, v] of stored.entries()) copy.set(k, copyValue(v, target.id, media))
      const r = rewires.get(id)
      if (r) { copy.set(`${r.end}ObjectId`, r.objectId); copy.set(`${r.end}PinId`, r.pinId) }
      threads.set(id, copy)
    }
    doc.getArray<string>('zOrder').push(order)
  })
  const update = Y.encodeStateAsUpdate(doc)
  doc.destroy()
  return { update, media: [...media] }
}

export interface SplitWatch { readonly tripped: boolean; stop(): void }

/** Trips on any change, local or remote, to what the plan moves or to a thread tied to it. */
export function watchSplit(doc: Y.Doc, plan: SplitPlan): SplitWatch {
  const moved = new Set(plan.moved)
  const planned = new Set([...plan.internal, ...plan.crossing.map((c) => c.id)])
  const objects = doc.getMap<Y.Map<unknown>>('objects')
  const threads = doc.getMap<Y.Map<unknown>>('connections')
  const state = { tripped: false, watching: true }
  const tiedToMoved = (v: unknown) => v instanceof Y.Map && (moved.has(v.get('sourceObjectId') as string) || moved.has(v.get('targetObjectId') as string))

  const onObjects = (events: Y.YEvent<Y.AbstractType<unknown>>[]) => {
    for (const e of events) {
      if (e.target === objects) {
        for (const key of e.changes.keys.keys()) if (moved.has(key)) state.tripped = true
      } else if (moved.has(String(e.path[0]))) state.tripped = true
    }
  }
  const onThreads = (events: Y.YEvent<Y.AbstractType<unknown>>[]) => {
    for (const e of events) {
      if (e.target === threads) {
        for (const [key, change] of e.changes.keys) {
          if (planned.has(key) || tiedToMoved(threads.get(key)) || tiedToMoved(change.oldValue)) state.tripped = true
        }
        continue
      }
      const id = String(e.path[0])
      if (planned.has(id) || tiedToMoved(threads.get(id))) state.tripped = true
      for (const [key, change] of e.changes.keys) {
        if ((key === 'sourceObjectId' || key === 'targetObjectId') && moved.has(change.oldValue as string)) state.tripped = true
      }
    }
  }
  const onNote = () => { state.tripped = true }
  const notes: Y.XmlFragment[] = []
  for (const id of plan.moved) {
    const name = `note:${id}`
    if (objects.get(id)?.get('type') === 'text' && doc.share.has(name)) notes.push(doc.getXmlFragment(name))
  }
  objects.observeDeep(onObjects)
  threads.observeDeep(onThreads)
  for (const n of notes) n.observeDeep(onNote)
  return {
    get tripped() { return state.tripped },
    stop() {
      if (!state.watching) return
      state.watching = false
      objects.unobserveDeep(onObjects)
      threads.unobserveDeep(onThreads)
      for (const n of notes) n.unobserveDeep(onNote)
    },
  }
}

/**
 * The old board after the move, as one undo step of its own: the link card in the records' place, crossing
 * threads re-tied to it or merged, the moved records gone with their internal threads.
 */
export function applySplitHere(model: BoardModel, undo: Y.UndoManager | null, plan: SplitPlan, link: CaseFileFace & { cardId: string }, now = Date.now()): void {
  undo?.stopCapturing()
  model.transact(() => {
    model.createObject(newRecordInput('folderLink', plan.here.link.x, plan.here.link.y, { id: link.cardId, folder: link }))
    for (const r of plan.here.rewire) {
      const map = model.connections.get(r.id)
      if (!(map instanceof Y.Map)) continue
      map.set(`${r.end}ObjectId`, r.objectId)
      map.set(`${r.end}PinId`, r.pinId)
      map.set('updatedAt', now)
    }
    for (const id of plan.here.collapse) model.connections.delete(id)
    model.deleteObjects(plan.moved)
  })
  undo?.stopCapturing()
}
