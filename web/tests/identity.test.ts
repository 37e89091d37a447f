import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { IDENTITY_KEY, isDefaultName, LAST_NAME_KEY, lastUserName, loadIdentity } from '../app/lib/identity'
import { setCurrentOffice } from '../app/lib/officeStorage'
import { installWindow, removeWindow, type MemoryStorage } from './support'

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const HEX = /^#[0-9a-f]{6}$/

describe('isDefaultName', () => {
  it.each([
    ['', true], ['   ', true], ['User_ab12', true], ['user_XY', true], ['USER_abcdefgh', true],
    ['User_a', false], ['User_abcdefghi', false], ['User_ab-1', false], ['Ann', false], ['User ab12', false],
  ])('%j → %s', (name, expected) => {
    expect(isDefaultName(name)).toBe(expected)
  })
})

describe('loadIdentity', () => {
  let storage: MemoryStorage
  const key = `${IDENTITY_KEY}.off1`
  const stored = () => JSON.parse(storage.getItem(key)!)
  beforeEach(() => { storage = installWindow().localStorage; setCurrentOffice('off1') })
  afterEach(() => { setCurrentOffice(null); removeWindow() })

  it('makes a new identity with a default name and keeps it', () => {
    const id = loadIdentity()
    expect(id.userId).toMatch(UUID)
    expect(id.userName).toMatch(/^User_[0-9a-z]{4}$/)
    expect(id.color).toMatch(HEX)
    expect(Object.keys(stored())).toEqual(['userId', 'userName', 'color'])
    expect(storage.getItem(LAST_NAME_KEY)).toBeNull()
    expect(loadIdentity().userId).toBe(id.userId)
  })

  it('keeps the user id, takes the new name and remembers it outside the office', () => {
    const first = loadIdentity()
    const named = loadIdentity('Ann')
    expect(named).toMatchObject({ userId: first.userId, userName: 'Ann', color: first.color })
    expect(lastUserName()).toBe('Ann')
    expect(storage.getItem(LAST_NAME_KEY)).toBe('Ann')
  })

  it.each([
    ['no card argument keeps the stored card', undefined, 'card1'],
    ['null removes it', null, undefined],
    ['a new id replaces it', 'card2', 'card2'],
    ['an empty id removes it', '', undefined],
  ])('%s', (_n, card, expected) => {
    storage.setItem(key, JSON.stringify({ userId: 'u1', userName: 'Ann', color: '#ABCDEF', contactId: 'card1' }))
    const id = loadIdentity('Ann', card as string | null | undefined)
    expect(id.contactId).toBe(expected)
    expect(id.color).toBe('#abcdef')
    expect('contactId' in stored()).toBe(expected !== undefined)
  })

  it.each([
    ['without colour', { userId: 'u1', userName: 'Ann' }],
    ['without user id', { userName: 'Ann', color: '#123456' }],
    ['unreadable', '{oops'],
    ['not an object', '7'],
  ])('replaces a stored identity %s', (_n, value) => {
    storage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value))
    const id = loadIdentity('Bo', 'c1')
    expect(id.userId).not.toBe('u1')
    expect(id).toMatchObject({ userName: 'Bo', contactId: 'c1' })
  })

  it('names a stored identity without a name Anonymous', () => {
    storage.setItem(key, JSON.stringify({ userId: 'u1', color: '#123456' }))
    expect(loadIdentity().userName).toBe('Anonymous')
  })

  it('returns the identity even when storage fails', () => {
    storage.failing = true
    expect(loadIdentity('Cy').userName).toBe('Cy')
  })
})
