// A document in its sleeve: the badge, the size, the action, and the only addresses it ever opens.
import { boardMediaPath, parseBoardMediaPath } from '../mediaPaths'

const OPENABLE = /\.(pdf|txt|md|csv)$/i
const MIME_BADGES: Record<string, string> = { 'application/pdf': 'PDF', 'text/plain': 'TXT', 'text/csv': 'CSV', 'text/markdown': 'MD' }

export function typeBadge(fileName: string, mime: string): string {
  const dot = fileName.lastIndexOf('.')
  const ext = dot >= 0 ? fileName.slice(dot + 1) : ''
  if (/^[A-Za-z0-9]{1,5}$/.test(ext)) return ext.toUpperCase()
  return MIME_BADGES[(mime.split(';')[0] ?? '').trim().toLowerCase()] ?? 'FILE'
}

export function sizeText(bytes: unknown): string {
  const n = typeof bytes === 'number' ? bytes : NaN
  if (!(n >= 1000)) return `${Number.isFinite(n) ? Math.round(n) : 0} B`
  const units = ['KB', 'MB', 'GB']
  let v = n / 1000
  let u = 0
  while (v >= 1000 && u < units.length - 1) { v /= 1000; u++ }
  const shown = v < 10 ? String(Math.round(v * 10) / 10) : String(Math.round(v))
  return `${shown} ${units[u]}`
}

export type DocumentAction = 'Open' | 'Save'
export const documentAction = (fileName: string): DocumentAction => (OPENABLE.test(fileName) ? 'Open' : 'Save')

/**
 * The stored file's own route, rebuilt from the folder and media id of the record's path and asking for the
 * original under its file name. A path that is not one of the host's board media routes opens nothing.
 */
export function originalPath(path: string, fileName: string): string {
  const parsed = parseBoardMediaPath(path)
  if (!parsed) return ''
  const query = new URLSearchParams({ original: '1' })
  if (fileName) query.set('name', fileName)
  return `${boardMediaPath(parsed.folderId, parsed.kind, parsed.id)}?${query.toString()}`
}

/** The one board media path a desktop copy may name, or "" when the record's path is not one. */
export function storedPath(path: string): string {
  const parsed = parseBoardMediaPath(path)
  return parsed ? boardMediaPath(parsed.folderId, parsed.kind, parsed.id) : ''
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1)

export function sleeveTitle(o: { fileName: string; heading: string; size: number; action: DocumentAction; hints: { open: string; saveCopy: string } }): string {
  const name = o.fileName || o.heading || 'Untitled'
  return `${name}, ${sizeText(o.size)}. ${capitalised(o.action === 'Open' ? o.hints.open : o.hints.saveCopy)}.`
}

export const labelTitle = (heading: string, hint: string) => (heading ? `${heading}. ${hint}.` : `${hint}.`)

export const ACTIVATION_GAP_MS = 800

/** Two activations within 800 ms open once. */
export class ActivationGate {
  private last = -Infinity
  pass(now: number): boolean {
    if (now - this.last < ACTIVATION_GAP_MS) return false
    this.last = now
    return true
  }
}
