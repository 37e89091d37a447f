// Which files each media record asks for, how a picked file is named and judged, and the pick itself.
import { isDesktop, pickFile } from '../platform'

export type PickCategory = 'image' | 'video' | 'document'

export interface CategoryRow { accept: string | null; title: string; filterName: string; extensions: readonly string[] }

export const PICK_CATEGORIES: Record<PickCategory, CategoryRow> = {
  image: { accept: 'image/*', title: 'Select Image', filterName: 'Image Files', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'] },
  video: { accept: 'video/*', title: 'Select Video', filterName: 'Video Files', extensions: ['mp4', 'webm', 'ogg', 'mov', 'avi', 'mkv'] },
  document: {
    accept: null, title: 'Select Document', filterName: 'Documents',
    extensions: ['pdf', 'txt', 'md', 'rtf', 'csv', 'doc', 'docx', 'odt', 'xls', 'xlsx', 'ods', 'ppt', 'pptx', 'odp', 'zip'],
  },
}

/** A browser file, or inside the desktop window a local path the host imports. */
export type PickedFile = { file: File } | { path: string; fileName: string }

export const REFUSAL = {
  image: 'That file is an image. Place it with ADD IMAGE.',
  video: 'That file is a video. Place it with ADD VIDEO.',
} as const

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}

/** The record a file becomes: its content type first, its extension when the type says nothing. */
export function mediaKindOf(fileName: string, contentType: string): PickCategory {
  if (contentType.startsWith('video/')) return 'video'
  if (contentType.startsWith('image/')) return 'image'
  if (contentType !== '' && contentType !== 'application/octet-stream') return 'document'
  const ext = extensionOf(fileName)
  if (PICK_CATEGORIES.video.extensions.includes(ext)) return 'video'
  if (PICK_CATEGORIES.image.extensions.includes(ext)) return 'image'
  return 'document'
}

export function pickedName(picked: PickedFile): string {
  return 'file' in picked ? picked.file.name : picked.fileName
}

/** Pictures and clips have records of their own; a document record refuses them. */
export function documentRefusal(picked: PickedFile): string | null {
  const kind = 'file' in picked ? mediaKindOf(picked.file.name, picked.file.type) : mediaKindOf(picked.fileName, '')
  return kind === 'image' ? REFUSAL.image : kind === 'video' ? REFUSAL.video : null
}

/** The last path component, for either separator; the category word when there is none. */
export function fileNameOfPath(path: string, fallback: string): string {
  for (const sep of ['/', '\\']) {
    const at = path.lastIndexOf(sep)
    if (at >= 0 && at < path.length - 1) return path.slice(at + 1)
  }
  return path !== '' && !/[/\\]/.test(path) ? path : fallback
}

/** A dialog may answer a file address; the host imports plain paths. */
export function fileUrlToPath(text: string): string {
  if (!text.startsWith('file://')) return text
  try {
    const path = decodeURIComponent(new URL(text).pathname)
    return /^\/[A-Za-z]:\//.test(path) ? path.slice(1) : path
  } catch {
    return text.slice('file://'.length)
  }
}

/** What the shell's open dialog answered, as one path: a text, the first of a list, or an object's `path`. */
export function dialogPath(answer: unknown): string | null {
  const first = Array.isArray(answer) ? answer[0] : answer
  const text = typeof first === 'string' ? first
    : first !== null && typeof first === 'object' && typeof (first as { path?: unknown }).path === 'string' ? (first as { path: string }).path : null
  if (text === null || text === '') return null
  const path = fileUrlToPath(text)
  return path === '' ? null : path
}

/**
 * Picks one file of a category. In a browser a dismissed chooser never answers; callers must not wait on it
 * for anything else.
 */
export async function pickMedia(category: PickCategory): Promise<PickedFile | null> {
  const row = PICK_CATEGORIES[category]
  if (isDesktop()) {
    const path = dialogPath(await pickFile({ title: row.title, filters: [{ name: row.filterName, extensions: [...row.extensions] }] }))
    return path === null ? null : { path, fileName: fileNameOfPath(path, category) }
  }
  return await new Promise<PickedFile | null>((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    if (row.accept) input.accept = row.accept
    input.style.display = 'none'
    input.addEventListener('change', () => {
      const file = input.files?.[0]
      input.remove()
      if (file) resolve({ file })
    }, { once: true })
    // A dismissed chooser answers nothing, but its input need not stay behind.
    input.addEventListener('cancel', () => input.remove(), { once: true })
    document.body.appendChild(input)
    input.click()
  })
}
