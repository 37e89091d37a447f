import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { applyAwarenessUpdate, encodeAwarenessUpdate, type Awareness } from 'y-protocols/awareness'
import { useCrdtSession } from '../app/stores/crdtSession'
import { setCurrentOffice } from '../app/lib/officeStorage'
import { installWindow, removeWindow } from './support'

// Two pages' sessions with their awareness joined directly, as the host would relay it.
function page(pinia: Pinia, userId: string, name: string, color = '#123456') {
  setActivePinia(pinia)
  const s = useCrdtSession()
  s.initialize('f1', { userId, userName: name, color })
  return s
}
function relay(from: Awareness, to: Awareness) {
  applyAwarenessUpdate(to, encodeAwarenessUpdate(from, [...from.getStates().keys()]), 'host')
}

beforeEach(() => { installWindow(); setCurrentOffice('off1') })
afterEach(() => { setCurrentOffice(null); removeWindow() })

describe('remote users', () => {
  it('lists a peer with its valid fields and never itself', () => {
    const a = page(createPinia(), 'ua', 'Ann', '#ff0000')
    const b = page(createPinia(), 'ub', 'Bo')
    a.setLocalSelection(['r1'])
    relay(a.awareness!, b.awareness!)
    b.refreshPeers()
    expect(b.remoteUsers).toEqual([{
      clientId: a.awareness!.clientID, id: 'ua', name: 'Ann', color: '#ff0000',
      pointer: null, selection: { objects: ['r1'] }, drag: null, resize: null, view: null,
    }])
  })

  it('leaves out another tab of the same person', () => {
    const tab1 = page(createPinia(), 'same', 'Ann')
    const tab2 = page(createPinia(), 'same', 'Ann')
    relay(tab1.awareness!, tab2.awareness!)
    tab2.refreshPeers()
    expect(tab2.remoteUsers).toEqual([])
  })

  it.each([
    ['an hsl colour is drawn in hex', { id: 'u9', name: 'Cy', color: 'hsl(120, 100%, 25%)' }, '#008000'],
    ['a word is drawn as the fallback', { id: 'u8', name: 'Di', color: 'red' }, '#ffa500'],
    ['markup in a colour without an id is not a colour', { id: '', name: 'Ed', color: 'red;background:url(x)' }, undefined],
  ])('%s', (_n, user, expected) => {
    const b = page(createPinia(), 'ub', 'Bo')
    const a = page(createPinia(), 'ua', 'Ann')
    a.awareness!.setLocalStateField('user', user)
    relay(a.awareness!, b.awareness!)
    b.refreshPeers()
    expect(b.remoteUsers[0]!.color).toBe(expected)
  })

  it('sends one awareness message per frame for many pointer moves, and null at once', () => {
    const s = page(createPinia(), 'ua', 'Ann')
    let frame: (() => void) | null = null
    const w = (globalThis as unknown as { window: Record<string, unknown> }).window
    w.requestAnimationFrame = (cb: () => void) => { frame = cb; return 1 }
    w.cancelAnimationFrame = () => { frame = null }
    s.destroy()
    const fresh = page(createPinia(), 'ua', 'Ann')
    const sent: unknown[] = []
    fresh.awareness!.on('update', () => sent.push(fresh.awareness!.getLocalState()!.pointer))
    for (let i = 0; i < 10; i++) fresh.setLocalPointer({ x: i, y: i })
    expect(sent).toEqual([])
    frame!()
    expect(sent).toEqual([{ x: 9, y: 9 }])
    fresh.setLocalPointer(null)
    expect(sent).toEqual([{ x: 9, y: 9 }, null])
  })
})
