// The board search's own logic: the searchable text of each record, the fuzzy index over them, and the rule that
// rebuilds it at most once per burst of changes.
import Fuse from 'fuse.js'
import * as Y from 'yjs'
import { EVENT_TYPES } from './kinds'
import type { Entry } from './coerce'
import type { BoardRecord } from './records'

export const REBUILD_MS = 120
export const FUSE_OPTIONS = { keys: ['text'], threshold: 0.35, ignoreLocation: true, minMatchCharLength: 2, includeScore: true }

export interface SearchDoc { id: string; type: string; text: string }

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim()

/** The file name of a media path: its last segment, percent-decoded where it decodes. */
export function mediaFileName(path: unknown): string {
  if (typeof path !== 'string') return ''
  const bare = path.trim().split('?')[0]!
  const last = bare.split(/[/\\]/).filter((p) => p !== '').pop()?.trim() ?? ''
  try { return decodeURIComponent(last) } catch { return last }
}

/** A note's text for searching: the text of every text node of its fragment, in document order. */
export function noteSearchText(fragment: Y.XmlFragment | null): string {
  if (!fragment) return ''
  const out: string[] = []
  const walk = (node: Y.XmlFragment | Y.XmlElement | Y.XmlText) => {
    if (node instanceof Y.XmlText) {
      for (const op of node.toDelta() as { insert?: unknown }[]) if (typeof op.insert === 'string') out.push(op.insert)
      return
    }
    for (const child of node.toArray()) if (child instanceof Y.XmlElement || child instanceof Y.XmlText) walk(child)
  }
  try { walk(fragment) } catch { return '' }
  return collapse(out.join(' '))
}

const entries = (r: BoardRecord, key: string) => (Array.isArray(r[key]) ? (r[key] as Entry[]) : [])

/** The texts a record is found by, joined into one line. `note` is a text note's own text. */
export function recordSearchText(r: BoardRecord, note = ''): string {
  const media = (key: string) => mediaFileName(r[key] || r.content)
  let texts: unknown[]
  switch (r.type) {
    case 'text': texts = [r.heading, note]; break
    case 'label': texts = [r.content]; break
    case 'image': texts = [media('filePath'), r.filePath, r.content, r.caption]; break
    case 'video': texts = [media('filePath'), mediaFileName(r.thumbnailPath), r.filePath, r.content, r.thumbnailPath, r.caption]; break
    case 'folder': case 'folderLink': texts = [r.name, r.folderId, r.content]; break
    case 'contactCard': texts = [r.name, r.role]; break
    case 'poll': texts = [r.heading, ...(Array.isArray(r.options) ? r.options : [])]; break
    case 'todo': texts = [r.heading, ...entries(r, 'items').map((i) => i.text)]; break
    case 'event': texts = [r.heading, r.content, r.date, EVENT_TYPES.find((t) => t.value === r.eventType)?.label]; break
    case 'signup': texts = [r.heading, ...entries(r, 'slots').flatMap((s) => [s.label, s.when]), ...entries(r, 'claims').map((c) => c.name)]; break
    case 'document': texts = [r.heading, r.fileName, r.filePath]; break
    case 'pinMap': texts = [r.heading, media('filePath'), r.filePath]; break
    default: texts = []
  }
  return collapse(texts.filter((t): t is string => typeof t === 'string' && t.trim() !== '').join(' '))
}

/** The fuzzy index over one board's records, rebuilt whole. */
export class SearchIndex {
  private fuse = new Fuse<SearchDoc>([], FUSE_OPTIONS)
  docs: SearchDoc[] = []

  rebuild(docs: SearchDoc[]): void {
    this.docs = docs
    this.fuse = new Fuse(docs, FUSE_OPTIONS)
  }

  /** Ids of the matching records, best first; equal scores keep the records' order. */
  search(query: string): string[] {
    const q = query.trim()
    if (!q) return []
    return this.fuse.search(q)
      .map((r) => ({ id: r.item.id, score: r.score ?? 0, at: r.refIndex }))
      .sort((a, b) => a.score - b.score || a.at - b.at)
      .map((r) => r.id)
  }
}

export interface Timers { set(fn: () => void, ms: number): unknown; clear(handle: unknown): void }

/** Runs `fn` REBUILD_MS after the first of a burst of changes; later changes join it instead of pushing it back. */
export class RebuildGate {
  private timer: unknown = null
  constructor(private readonly fn: () => void, private readonly timers: Timers) {}
  get pending(): boolean { return this.timer !== null }
  schedule(): void {
    if (this.timer !== null) return
    this.timer = this.timers.set(() => { this.timer = null; this.fn() }, REBUILD_MS)
  }
  cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer)
    this.timer = null
  }
}
