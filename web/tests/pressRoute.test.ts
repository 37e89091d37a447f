import { describe, expect, it } from 'vitest'
import { contextMenuOpens, routeEscape, routeKey, routePress, type EscapeFacts, type PressFacts } from '../app/lib/board/pressRoute'

const press = (over: Partial<PressFacts>): PressFacts => ({
  pinching: false, button: 0, pointerType: 'mouse', shift: false, menuOpen: false, mode: 'idle', onElement: false, onDroppingMap: false, ...over,
})

describe('a press on the board', () => {
  it.each([
    ['a second finger is down', { pinching: true, menuOpen: true }, 'none'],
    ['the secondary button (the context menu takes it)', { button: 2 }, 'none'],
    ['an open menu only closes, even while placing', { menuOpen: true, mode: 'creatingObject' }, 'closeMenu'],
    ['a mouse while placing places at once, on a record too', { mode: 'creatingObject', onElement: true }, 'placeNow'],
    ['a finger while placing arms the placing tap', { mode: 'creatingObject', pointerType: 'touch' }, 'placingTap'],
    ['a pen counts as a finger', { mode: 'creatingObject', pointerType: 'pen' }, 'placingTap'],
    ['a finger on the map receiving pins pans once it travels', { pointerType: 'touch', onElement: true, onDroppingMap: true }, 'mapPan'],
    ['a mouse on that map leaves it to the map', { onElement: true, onDroppingMap: true }, 'none'],
    ['a record, pin, grip or thread handles its own press', { onElement: true, shift: true }, 'none'],
    ['empty cork while drawing a thread opens the tie menu', { mode: 'creatingConnection', shift: true }, 'tieMenu'],
    ['Shift on empty cork starts a marquee', { shift: true, pointerType: 'touch' }, 'marquee'],
    ['empty cork with a finger', { pointerType: 'touch' }, 'corkTouch'],
    ['empty cork with a mouse', {}, 'corkMouse'],
  ] as [string, Partial<PressFacts>, string][])('%s', (_n, facts, action) => {
    expect(routePress(press(facts))).toBe(action)
  })
})

const esc = (over: Partial<EscapeFacts>): EscapeFacts => ({
  menuOpen: false, mode: 'idle', droppingPins: false, gesturePressed: false, following: false, anySelected: false, ...over,
})

describe('Escape, in order of precedence', () => {
  it.each([
    [{ menuOpen: true, mode: 'creatingConnection', following: true }, 'closeMenu'],
    [{ mode: 'creatingConnection', droppingPins: true }, 'cancelThread'],
    [{ mode: 'creatingObject', droppingPins: true }, 'cancelPlacing'],
    [{ droppingPins: true, gesturePressed: true }, 'endPinDrop'],
    [{ gesturePressed: true, anySelected: true }, 'cancelGesture'],
    [{ anySelected: true, following: true }, 'clearSelection'],
    [{}, 'clearSelection'],
    [{ following: true }, 'unfollow'],
  ] as [Partial<EscapeFacts>, string][])('%j gives %s', (facts, action) => {
    expect(routeEscape(esc(facts))).toBe(action)
  })
})

describe('other keys', () => {
  const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => ({ key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift })
  it.each([
    [key('z', { ctrl: true }), 'idle', false, 'undo'],
    [key('Z', { meta: true, shift: true }), 'idle', false, 'redo'],
    [key('y', { ctrl: true }), 'idle', false, 'redo'],
    [key('c'), 'creatingConnection', false, 'cancelThread'],
    [key('c'), 'idle', false, 'none'],
    [key('c', { ctrl: true }), 'creatingConnection', false, 'none'],
    [key('Delete'), 'idle', false, 'delete'],
    [key('Backspace'), 'idle', true, 'none'],
    [key('z', { ctrl: true }), 'idle', true, 'none'],
  ] as const)('%j while %s (editing %s) gives %s', (e, mode, editing, action) => {
    expect(routeKey(e, mode, editing)).toBe(action)
  })

  it('opens the add menu from a context menu only on empty cork of an idle board', () => {
    expect(contextMenuOpens({ menuOpen: false, mode: 'idle', onElement: false })).toBe(true)
    expect(contextMenuOpens({ menuOpen: false, mode: 'creatingObject', onElement: false })).toBe(false)
    expect(contextMenuOpens({ menuOpen: false, mode: 'idle', onElement: true })).toBe(false)
    expect(contextMenuOpens({ menuOpen: true, mode: 'idle', onElement: false })).toBe(false)
  })
})
