export interface Point { x: number; y: number }
export interface PresenceUser { id: string; name: string; color: string }
export interface Presence {
  user?: PresenceUser
  pointer?: Point | null
  selection?: { objects: string[] } | null
  drag?: { objects: Record<string, Point> } | null
  resize?: { objects: Record<string, { width: number; height: number }> } | null
  view?: { x: number; y: number; zoom: number } | null
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v)
const isNum = (v: unknown): v is number => typeof v === 'number' && !Number.isNaN(v)
const isFiniteNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

function readEntries<T>(value: unknown, keys: [string, string]): { objects: Record<string, T> } | undefined {
  if (!isObject(value) || !isObject(value.objects)) return undefined
  const out: Record<string, T> = {}
  for (const [id, entry] of Object.entries(value.objects)) {
    if (!isObject(entry) || !isNum(entry[keys[0]]) || !isNum(entry[keys[1]])) return undefined
    out[id] = { [keys[0]]: entry[keys[0]], [keys[1]]: entry[keys[1]] } as T
  }
  return { objects: out }
}

/** The valid fields of one awareness state; everything else a peer sends is ignored. */
export function parsePresence(state: unknown): Presence {
  const out: Presence = {}
  if (!isObject(state)) return out
  const { user, pointer, selection, drag, resize, view } = state
  if (isObject(user) && typeof user.id === 'string' && typeof user.name === 'string' && typeof user.color === 'string') {
    out.user = { id: user.id, name: user.name, color: user.color }
  }
  if (pointer === null) out.pointer = null
  else if (isObject(pointer) && typeof pointer.x === 'number' && typeof pointer.y === 'number') out.pointer = { x: pointer.x, y: pointer.y }
  if (selection === null) out.selection = null
  else if (isObject(selection) && Array.isArray(selection.objects) && selection.objects.every((o) => typeof o === 'string')) {
    out.selection = { objects: [...(selection.objects as string[])] }
  }
  if (drag === null) out.drag = null
  else { const d = readEntries<Point>(drag, ['x', 'y']); if (d) out.drag = d }
  if (resize === null) out.resize = null
  else { const r = readEntries<{ width: number; height: number }>(resize, ['width', 'height']); if (r) out.resize = r }
  if (view === null) out.view = null
  else if (isObject(view) && isFiniteNum(view.x) && isFiniteNum(view.y) && isFiniteNum(view.zoom) && view.zoom > 0) {
    out.view = { x: view.x, y: view.y, zoom: view.zoom }
  }
  return out
}

export interface FrameGate<T> { set(value: T): void; clear(): void }

export interface FrameScheduler { request(cb: () => void): number; cancel(handle: number): void }

function pageFrames(): FrameScheduler | null {
  if (typeof window === 'undefined' || typeof window.requestAnimationFrame !== 'function') return null
  return { request: (cb) => window.requestAnimationFrame(cb), cancel: (h) => window.cancelAnimationFrame(h) }
}

/** Passes on at most one value per animation frame: the latest. */
export function frameThrottle<T>(consumer: (value: T | null) => void, frames: FrameScheduler | null = pageFrames()): FrameGate<T> {
  let latest: T | null = null
  let pending: number | null = null
  return {
    set(value) {
      if (!frames) { consumer(value); return }
      latest = value
      if (pending !== null) return
      pending = frames.request(() => {
        pending = null
        const v = latest
        latest = null
        if (v !== null) consumer(v)
      })
    },
    clear() {
      if (pending !== null && frames) frames.cancel(pending)
      pending = null
      latest = null
      consumer(null)
    },
  }
}

/** Plain JSON values (as presence carries them) compared by content. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const ka = Object.keys(a as object)
  if (ka.length !== Object.keys(b as object).length) return false
  for (const k of ka) if (!sameJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false
  return true
}

/**
 * The peer list with whatever did not change kept as the same objects: the same field where its value is equal,
 * the same peer where all of it is, the same list where every peer is. Views of one field (a peer's selection,
 * a drag) then do not redraw when only another field (a pointer) moved.
 */
export function reusePeers<P extends { clientId: number }>(prev: readonly P[], next: P[]): readonly P[] {
  const before = new Map(prev.map((p) => [p.clientId, p]))
  let same = prev.length === next.length
  const out = next.map((p, i) => {
    const old = before.get(p.clientId)
    if (!old) { same = false; return p }
    let whole = Object.keys(old).length === Object.keys(p).length
    const merged = { ...p }
    for (const k of Object.keys(p) as (keyof P)[]) {
      if (sameJson(old[k], p[k])) merged[k] = old[k]
      else whole = false
    }
    if (!whole || prev[i] !== old) same = false
    return whole ? old : merged
  })
  return same ? prev : out
}
