// Which board action a press, a key or a context menu stands for, decided from plain facts about the board so the
// order of precedence reads (and is tested) in one place. The board view carries the actions out.
import type { BoardMode } from '../../stores/boardUi'
import { isTouchLike } from '../gestures'

export interface PressFacts {
  /** A second finger is down, or a pinch runs. */
  pinching: boolean
  button: number
  pointerType: string
  shift: boolean
  menuOpen: boolean
  mode: BoardMode
  /** The press landed on a record, pin, grip, thread or menu (they handle it themselves). */
  onElement: boolean
  /** The press landed on the pin map that is receiving dropped pins. */
  onDroppingMap: boolean
}

export type PressAction =
  | 'none'
  /** Close the open add menu (and a thread waiting for its record); nothing else. */
  | 'closeMenu'
  /** Touch or pen while placing: arm the placing tap, show the ghost, pan. */
  | 'placingTap'
  /** Mouse while placing: place at once. */
  | 'placeNow'
  /** Touch or pen on the dropping pin map: pan once the finger travels, so a tap still drops a pin. */
  | 'mapPan'
  /** Move the loose end of a thread here and open the menu in its tie form. */
  | 'tieMenu'
  | 'marquee'
  /** Empty cork, touch or pen: long press for the menu, tap clears the selection, drag pans. */
  | 'corkTouch'
  /** Empty cork, mouse: clear the selection at once and pan. */
  | 'corkMouse'

export function routePress(f: PressFacts): PressAction {
  if (f.pinching || f.button !== 0) return 'none'
  if (f.menuOpen) return 'closeMenu'
  const touch = isTouchLike(f.pointerType)
  if (f.mode === 'creatingObject') return touch ? 'placingTap' : 'placeNow'
  if (touch && f.onDroppingMap) return 'mapPan'
  if (f.onElement) return 'none'
  if (f.mode === 'creatingConnection') return 'tieMenu'
  if (f.shift) return 'marquee'
  return touch ? 'corkTouch' : 'corkMouse'
}

export interface EscapeFacts {
  menuOpen: boolean
  mode: BoardMode
  droppingPins: boolean
  gesturePressed: boolean
  following: boolean
  anySelected: boolean
}

export type EscapeAction = 'closeMenu' | 'cancelThread' | 'cancelPlacing' | 'endPinDrop' | 'cancelGesture' | 'clearSelection' | 'unfollow'

export function routeEscape(f: EscapeFacts): EscapeAction {
  if (f.menuOpen) return 'closeMenu'
  if (f.mode === 'creatingConnection') return 'cancelThread'
  if (f.mode === 'creatingObject') return 'cancelPlacing'
  if (f.droppingPins) return 'endPinDrop'
  if (f.gesturePressed) return 'cancelGesture'
  if (!f.following || f.anySelected) return 'clearSelection'
  return 'unfollow'
}

export type BoardKeyAction = 'undo' | 'redo' | 'cancelThread' | 'delete' | 'none'

/** Keys other than Escape; none of them act while a field has the focus. */
export function routeKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }, mode: BoardMode, editing: boolean): BoardKeyAction {
  if (editing) return 'none'
  const mod = e.ctrlKey || e.metaKey
  const k = e.key.toLowerCase()
  if (mod && k === 'z') return e.shiftKey ? 'redo' : 'undo'
  if (mod && k === 'y') return 'redo'
  if (k === 'c' && !mod && mode === 'creatingConnection') return 'cancelThread'
  if (e.key === 'Backspace' || e.key === 'Delete') return 'delete'
  return 'none'
}

/** A context menu opens the add menu only on empty cork of an idle board with no menu open. */
export const contextMenuOpens = (f: { menuOpen: boolean; mode: BoardMode; onElement: boolean }) => !f.menuOpen && f.mode === 'idle' && !f.onElement

export const ELEMENT_SELECTOR = '[data-board-record], [data-pin], [data-grip], [data-thread-hit], .board-menu, .thread-chip, .follow-cordon__tag'
