import { normalizeColor, randomColor } from './colors'
import { onOfficeChange, readOfficeValue, readValue, writeOfficeValue, writeValue } from './officeStorage'
import { newUuid } from './uuid'

export interface LocalIdentity { userId: string; userName: string; color: string; contactId?: string }

export const IDENTITY_KEY = 'tavrin.identity'
export const LAST_NAME_KEY = 'tavrin.lastUserName'
export const COLORS_KEY = 'tavrin.participantColors.v1'

const DEFAULT_NAME = /^user_[a-z0-9]{2,8}$/i
const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz'

export function isDefaultName(name: string | null | undefined): boolean {
  const n = (name ?? '').trim()
  return n === '' || DEFAULT_NAME.test(n)
}

export function newDefaultName(random: () => number = Math.random): string {
  let tail = ''
  for (let i = 0; i < 4; i++) tail += ALPHABET[Math.floor(random() * 36)]
  return `User_${tail}`
}

export function lastUserName(): string {
  return readValue(LAST_NAME_KEY) ?? ''
}

function storedIdentity(): Partial<LocalIdentity> | null {
  const raw = readOfficeValue(IDENTITY_KEY)
  if (raw === null) return null
  try {
    const parsed = JSON.parse(raw) as unknown
    return parsed !== null && typeof parsed === 'object' ? (parsed as Partial<LocalIdentity>) : null
  } catch {
    return null
  }
}

/**
 * The identity of this browser in the open office, stored after every call.
 * cardId: undefined keeps the stored card, null removes it, a text sets it.
 */
export function loadIdentity(name?: string | null, cardId?: string | null): LocalIdentity {
  const stored = storedIdentity()
  let identity: LocalIdentity
  if (stored && typeof stored.userId === 'string' && stored.userId && typeof stored.color === 'string' && stored.color) {
    const userName = name || (typeof stored.userName === 'string' && stored.userName ? stored.userName : 'Anonymous')
    const contact = cardId === undefined ? (typeof stored.contactId === 'string' ? stored.contactId : '') : (cardId ?? '')
    identity = { userId: stored.userId, userName, color: normalizeColor(stored.color) }
    if (contact) identity.contactId = contact
  } else {
    identity = { userId: newUuid(), userName: name || newDefaultName(), color: randomColor() }
    if (cardId) identity.contactId = cardId
  }
  writeOfficeValue(IDENTITY_KEY, JSON.stringify(identity))
  if (!isDefaultName(identity.userName)) writeValue(LAST_NAME_KEY, identity.userName)
  return identity
}

let remembered: Record<string, string> | null = null
onOfficeChange(() => { remembered = null })

function rememberedColors(): Record<string, string> {
  if (remembered) return remembered
  let map: Record<string, string> = {}
  try {
    const parsed = JSON.parse(readOfficeValue(COLORS_KEY) ?? '{}') as unknown
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) map = parsed as Record<string, string>
  } catch {
    map = {}
  }
  remembered = map
  return map
}

/** An announced colour wins and is remembered; a silent peer keeps the colour it had here. */
export function participantColor(userId: string, announced?: string | null): string {
  const map = rememberedColors()
  const known = map[userId]
  const color = announced ? normalizeColor(announced) : known ? normalizeColor(known) : randomColor()
  if (color !== known) {
    map[userId] = color
    writeOfficeValue(COLORS_KEY, JSON.stringify(map))
  }
  return color
}
