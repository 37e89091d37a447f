import { defineStore } from 'pinia'
import { computed, reactive, ref, shallowRef } from 'vue'
import * as Y from 'yjs'
import { mirrorSharedMap, openDocSession, type DocSession } from '../lib/docSession'
import { cardPatchEntries, compareCards, findByName as findCardByName, newCardEntry, readCard, type Card, type CardFields, type CardPatch, type ContactLine } from '../lib/cards/card'
import { indexRoomName } from '../lib/rooms'
import { newUuid } from '../lib/uuid'
import { sessionWsUrl } from './hostSession'
import { socketFactory } from './crdtSession'

/** Shown by every view that cannot reach the index. */
export const INDEX_UNREACHABLE = 'The index is on the host. This device cannot reach it.'

export type IndexStatus = 'idle' | 'connecting' | 'connected' | 'disconnected' | 'closed'

/**
 * The index of people: one shared connection to the index document, held by every view that shows it, and
 * its cards as plain values. Every read and write of the index goes through here.
 */
export const useCardIndex = defineStore('cardIndex', () => {
  const cards = reactive(new Map<string, Card>())
  const session = shallowRef<DocSession | null>(null)
  const override = ref<IndexStatus | null>('idle')
  let holds = 0
  let stopMirror: (() => void) | null = null
  let starting: Promise<void> | null = null

  const status = computed<IndexStatus>(() => {
    if (override.value) return override.value
    const s = session.value
    if (!s) return 'idle'
    if (s.network.officeClosed) return 'closed'
    if (s.network.lost) return 'disconnected'
    return s.network.status
  })
  const synced = computed(() => session.value?.network.synced ?? false)
  const lost = computed(() => session.value?.network.lost ?? false)
  const orderedCards = computed(() => [...cards.values()].sort(compareCards))
  const cardCount = computed(() => cards.size)
  const isUnreachable = computed(() => status.value === 'disconnected' || status.value === 'closed')
  const canWrite = computed(() => status.value === 'connected' && synced.value)

  const sharedCards = () => session.value?.doc.getMap<Y.Map<unknown>>('cards') ?? null

  function dial(s: DocSession): Promise<void> {
    const run = (async () => {
      const url = await sessionWsUrl().catch(() => null)
      if (session.value !== s) return
      if (url) { override.value = null; s.connect(url) } else override.value = 'disconnected'
    })()
    starting = run
    void run.finally(() => { if (starting === run) starting = null })
    return run
  }

  /** Takes one hold; the first opens the connection. Settles once it has been started, or found impossible. */
  async function connect(): Promise<void> {
    holds++
    if (session.value) { await starting; return }
    const s = openDocSession(indexRoomName(), { awareness: false, WebSocketImpl: socketFactory.WebSocketImpl })
    session.value = s
    override.value = 'connecting'
    stopMirror = mirrorSharedMap(s.doc.getMap<Y.Map<unknown>>('cards'), (id, map) => readCard(id, map), cards)
    await dial(s)
  }

  function release(): void {
    if (holds === 0) return
    holds--
    if (holds === 0) destroy()
  }

  function redial(): void {
    const s = session.value
    if (!s) return
    if (s.connected) s.redial()
    else if (!starting) void dial(s)
  }

  async function whenSynced(): Promise<void> {
    if (starting) await starting
    await (session.value?.whenSynced() ?? Promise.resolve())
  }

  function destroy(): void {
    stopMirror?.()
    stopMirror = null
    session.value?.destroy()
    session.value = null
    starting = null
    cards.clear()
    override.value = 'idle'
    holds = 0
  }

  function createCard(name: string, fields: CardFields = {}): string | null {
    const shared = sharedCards()
    const entries = newCardEntry(name, fields, Date.now())
    if (!shared || entries[0]![1] === '') return null
    const id = newUuid()
    shared.doc!.transact(() => { shared.set(id, new Y.Map(entries)) })
    return id
  }

  function updateCard(id: string, patch: CardPatch): void {
    const shared = sharedCards()
    const map = shared?.get(id)
    if (!shared || !(map instanceof Y.Map)) return
    const card = cards.get(id) ?? readCard(id, map)
    const writes = cardPatchEntries(card, patch, Date.now())
    shared.doc!.transact(() => { for (const [key, value] of writes) map.set(key, value) })
  }

  function deleteCard(id: string): void {
    const shared = sharedCards()
    if (!shared?.has(id)) return
    shared.doc!.transact(() => shared.delete(id))
  }

  function setLine(id: string, line: ContactLine): void {
    const card = cards.get(id)
    if (!card || !sharedCards()?.has(id)) return
    updateCard(id, { lines: { ...card.lines, [line.id]: line } })
  }

  function deleteLine(id: string, lineId: string): void {
    const card = cards.get(id)
    if (!card || !sharedCards()?.has(id)) return
    const lines = { ...card.lines }
    delete lines[lineId]
    updateCard(id, { lines })
  }

  const findByName = (text: string): Card | null => findCardByName(cards.values(), text)

  return {
    cards, status, synced, lost, orderedCards, cardCount, isUnreachable, canWrite,
    connect, release, redial, whenSynced, destroy, createCard, updateCard, deleteCard, setLine, deleteLine, findByName,
  }
})
