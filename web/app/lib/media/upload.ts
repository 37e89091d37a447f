// One file to the host: a multipart POST with progress and a time limit, its answer read as an intake result.
import { errorText } from '../errors'
import { boardMediaPath, indexMediaPath, MEDIA_KINDS, type MediaKind } from '../mediaPaths'

export const UPLOAD_TIMEOUT_MS = 120000

export const UPLOAD_TEXT = {
  noAnswer: 'The host did not answer',
  tooSlow: 'The host took too long to answer',
  tooLarge: 'File is too large (max 100 MB)',
  diskFull: 'The host refused the upload. Its disk is nearly full.',
  refused: (status: number) => `The host refused the upload (${status})`,
  fallback: 'The host did not take the file.',
} as const

/** The host's answer to a stored file. */
export interface MediaItem { id: string; kind: MediaKind; fileName: string; mime: string; size: number }

export type IntakeResult =
  | { success: true; filePath: string; fileName: string; mime: string; size: number; mediaId: string; kind: MediaKind }
  | { success: false; error: string }

/** Where a file is stored: one board's media, or the index's. */
export type MediaScope = { folderId: string } | 'index'

/** How a form reaches the host; the answer's status and body text, or a failure of the request itself. */
export type FormPost = (url: string, form: FormData, onProgress: (loaded: number, total: number) => void, timeoutMs: number)
  => Promise<{ status: number; body: string } | { failure: 'network' | 'timeout' }>

/** The browser's request that reports upload progress. */
export const xhrPost: FormPost = (url, form, onProgress, timeoutMs) => new Promise((resolve) => {
  const xhr = new XMLHttpRequest()
  xhr.open('POST', url)
  xhr.timeout = timeoutMs
  xhr.upload.onprogress = (e) => { if (e.lengthComputable) onProgress(e.loaded, e.total) }
  xhr.onload = () => resolve({ status: xhr.status, body: xhr.responseText })
  xhr.onerror = () => resolve({ failure: 'network' })
  xhr.onabort = () => resolve({ failure: 'network' })
  xhr.ontimeout = () => resolve({ failure: 'timeout' })
  xhr.send(form)
})

export function uploadRoute(scope: MediaScope): string {
  return scope === 'index' ? '/api/index/media' : `/api/folders/${encodeURIComponent(scope.folderId)}/media`
}

/** A host answer as a stored item; anything else in the body is a failure, not a record. */
export function readMediaItem(value: unknown): MediaItem {
  const v = value as Record<string, unknown> | null
  if (v === null || typeof v !== 'object' || typeof v.id !== 'string' || v.id === '' || !(MEDIA_KINDS as readonly unknown[]).includes(v.kind)) {
    throw new Error(UPLOAD_TEXT.fallback)
  }
  return {
    id: v.id, kind: v.kind as MediaKind,
    fileName: typeof v.fileName === 'string' ? v.fileName : '',
    mime: typeof v.mime === 'string' ? v.mime : '',
    size: typeof v.size === 'number' && v.size >= 0 ? v.size : 0,
  }
}

export function intakeSuccess(scope: MediaScope, item: MediaItem): IntakeResult {
  const filePath = scope === 'index' ? indexMediaPath(item.kind, item.id) : boardMediaPath(scope.folderId, item.kind, item.id)
  return { success: true, filePath, fileName: item.fileName, mime: item.mime, size: item.size, mediaId: item.id, kind: item.kind }
}

export function statusText(status: number): string | null {
  if (status === 413) return UPLOAD_TEXT.tooLarge
  if (status === 507) return UPLOAD_TEXT.diskFull
  return status >= 200 && status <= 299 ? null : UPLOAD_TEXT.refused(status)
}

/** Uploads one file; never throws. */
export async function uploadFile(deps: { baseUrl: () => Promise<string>; post: FormPost }, scope: MediaScope, file: File,
  onProgress: (fraction: number) => void = () => {}): Promise<IntakeResult> {
  try {
    const base = await deps.baseUrl()
    const form = new FormData()
    form.append('file', file, file.name)
    const answer = await deps.post(base + uploadRoute(scope), form, (loaded, total) => { if (total > 0) onProgress(loaded / total) }, UPLOAD_TIMEOUT_MS)
    if ('failure' in answer) throw new Error(answer.failure === 'timeout' ? UPLOAD_TEXT.tooSlow : UPLOAD_TEXT.noAnswer)
    const refused = statusText(answer.status)
    if (refused) throw new Error(refused)
    let body: unknown
    try { body = JSON.parse(answer.body) } catch { throw new Error(UPLOAD_TEXT.fallback) }
    return intakeSuccess(scope, readMediaItem(body))
  } catch (failure) {
    return { success: false, error: errorText(failure, UPLOAD_TEXT.fallback) }
  }
}
