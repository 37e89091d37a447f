/**
 * The address a page loads for a stored media path. Only the host's media routes and in-page data are ever
 * loaded, whatever a record holds; `base` is the host's HTTP address inside the desktop window, else "".
 */
export function mediaAddress(path: string, base = ''): string {
  if (path === '') return ''
  if (path.startsWith('data:') || path.startsWith('blob:')) return path
  if (!path.startsWith('/media/')) return ''
  const p = path.startsWith('/media/index/') ? `${path}${path.includes('?') ? '&' : '?'}v=2` : path
  return `${base}${p}`
}

export type MediaKind = 'images' | 'videos' | 'files'
export const MEDIA_KINDS: readonly MediaKind[] = ['images', 'videos', 'files']

export function boardMediaPath(folderId: string, kind: MediaKind, id: string): string {
  return `/media/folders/${encodeURIComponent(folderId)}/${encodeURIComponent(kind)}/${encodeURIComponent(id)}`
}

export function indexMediaPath(kind: MediaKind, id: string): string {
  return `/media/index/${encodeURIComponent(kind)}/${encodeURIComponent(id)}`
}

export interface BoardMediaPath { folderId: string; kind: MediaKind; id: string; query: string }

const MEDIA_ID = /^[0-9a-z]{1,64}$/

/** A board media path in `text`, with the "?…" or "#…" tail kept as `query`; null for anything else. */
export function parseBoardMediaPath(text: string): BoardMediaPath | null {
  const cut = text.search(/[?#]/)
  const path = cut < 0 ? text : text.slice(0, cut)
  const query = cut < 0 ? '' : text.slice(cut)
  const parts = path.split('/')
  if (parts.length !== 6 || parts[0] !== '' || parts[1] !== 'media' || parts[2] !== 'folders') return null
  const [, , , folderId, kind, id] = parts as [string, string, string, string, string, string]
  if (!MEDIA_ID.test(folderId) || !MEDIA_ID.test(id) || !(MEDIA_KINDS as readonly string[]).includes(kind)) return null
  return { folderId, kind: kind as MediaKind, id, query }
}
