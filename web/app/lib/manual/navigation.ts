// Which clicks and keys the manual takes over from the browser.

export interface ClickFacts {
  button: number
  modified: boolean
  handled: boolean
  /** The raw href of the link the click is on or inside, null when none. */
  href: string | null
  download: boolean
}

export type ClickAction = { kind: 'browser' } | { kind: 'anchor', id: string } | { kind: 'route', to: string }

export function manualClick(c: ClickFacts): ClickAction {
  if (c.button !== 0 || c.modified || c.handled || c.href === null || c.download) return { kind: 'browser' }
  if (c.href.startsWith('#')) {
    let id: string
    try { id = decodeURIComponent(c.href.slice(1)) } catch { return { kind: 'browser' } }
    return id ? { kind: 'anchor', id } : { kind: 'browser' }
  }
  if (c.href.startsWith('/manual')) return { kind: 'route', to: c.href }
  return { kind: 'browser' }
}

export interface KeyFacts { key: string, meta: boolean, ctrl: boolean, alt: boolean, editable: boolean }

export type KeyAction = 'contents' | 'previous' | 'next' | null

export function manualKey(k: KeyFacts): KeyAction {
  if (k.meta || k.ctrl || k.alt || k.editable) return null
  if (k.key === 'Escape') return 'contents'
  if (k.key === 'ArrowLeft') return 'previous'
  if (k.key === 'ArrowRight') return 'next'
  return null
}

/** Whether the focus is where typing happens: arrows there move the caret, not the page. */
export function isEditable(el: Element | null): boolean {
  if (!el) return false
  const tag = el.tagName
  return (el as HTMLElement).isContentEditable || tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT'
}
