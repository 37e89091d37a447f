import type { Awareness } from 'y-protocols/awareness'
import { isHexColor } from '../colors'

/** Alpha appended to a peer's #rrggbb for the tint of its selected range. */
export const RANGE_ALPHA = '70'

export interface CaretUser { name?: unknown; color?: unknown }

const caretColor = (user: CaretUser) => (isHexColor(user.color) ? user.color : null)
const caretName = (user: CaretUser) => (typeof user.name === 'string' ? user.name : '')

/**
 * A peer's caret in a note: a bar in its colour with its name above it. The name is text and the colour is set
 * only when it is #rrggbb; anything else a peer announces draws a transparent bar.
 */
export function caretElement(user: CaretUser, doc: Document = document): HTMLElement {
  const color = caretColor(user) ?? 'transparent'
  const caret = doc.createElement('span')
  caret.className = 'rich-caret'
  caret.setAttribute('data-testid', 'rich-caret')
  caret.style.borderColor = color
  const label = doc.createElement('span')
  label.className = 'rich-caret__label'
  label.style.backgroundColor = color
  label.textContent = caretName(user)
  caret.append(label)
  return caret
}

/** The tint of a peer's selected range; none for a colour that is not #rrggbb. */
export function caretRange(user: CaretUser): { class?: string; style?: string } {
  const color = caretColor(user)
  return color === null ? {} : { class: 'rich-caret__range', style: `background-color: ${color}${RANGE_ALPHA}` }
}

export interface CaretAwareness {
  readonly clientID: number
  readonly states: Map<number, Record<string, unknown>>
  getStates(): Map<number, Record<string, unknown>>
  getLocalState(): Record<string, unknown> | null
  setLocalStateField(field: string, value: unknown): void
  on(event: 'change' | 'update', fn: (...args: never[]) => void): void
  off(event: 'change' | 'update', fn: (...args: never[]) => void): void
}

/**
 * The board's awareness as the caret plugin sees it: fields are written one at a time, so a connection's state
 * holds the fields peers read (`user`, `cursor`, ...) and nothing else the plugin would add beside them.
 */
export function caretAwareness(awareness: Awareness): CaretAwareness {
  return {
    get clientID() { return awareness.clientID },
    get states() { return awareness.getStates() as Map<number, Record<string, unknown>> },
    getStates: () => awareness.getStates() as Map<number, Record<string, unknown>>,
    getLocalState: () => awareness.getLocalState() as Record<string, unknown> | null,
    setLocalStateField: (field, value) => awareness.setLocalStateField(field, value),
    on: (event, fn) => awareness.on(event, fn as never),
    off: (event, fn) => awareness.off(event, fn as never),
  }
}
