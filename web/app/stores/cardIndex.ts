import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import * as Y from 'yjs'
import { DocSession, mirrorSharedMap } from '../lib/docSession'
import { asText } from '../lib/board/coerce'
import { indexRoomName } from '../lib/rooms'
import { newUuid } from '../lib/uuid'
import { sessionWsUrl } from './hostSession'
import { socketFactory } from './crdtSession'

export interface IndexCardSummary { id: string; name: string; role: string; createdAt: number }

/** The index document's connection and its cards, as the shell's pickers need them. */
export const useCardIndex = defineStore('cardIndex', {
  state: () => ({
    session: null as DocSession | null,
    shares: 0,
    cards: [] as IndexCardSummary[],
    stop: null as (() => void) | null,
    unreachable: false,
  }),
  getters: {
    synced: (s) => s.session?.network.synced ?? false,
    lost: (s) => s.session?.network.lost ?? false,
    writable: (s) => !!s.session && s.session.network.status === 'connected' && s.session.network.synced,
    ordered: (s) => [...s.cards].sort((a, b) => a.name.localeCompare(b.name) || a.createdAt - b.createdAt),
  },
  actions: {
    async acquire() {
      this.shares++
      if (this.session) return
      const session = markRaw(new DocSession(indexRoomName(), { awareness: false, WebSocketImpl: socketFactory.WebSocketImpl }))
      this.session = session
      const cards = session.doc.getMap<Y.Map<unknown>>('cards')
      const target = new Map<string, IndexCardSummary>()
      const list: IndexCardSummary[] = []
      const read = (id: string, m: Y.Map<unknown>): IndexCardSummary => ({
        id, name: asText(m.get('name')) ?? '', role: asText(m.get('role')) ?? '', createdAt: (m.get('createdAt') as number) ?? 0,
      })
      const stopMirror = mirrorSharedMap(cards, read, target, list)
      const publish = () => { this.cards = [...list] }
      cards.observeDeep(publish)
      this.stop = () => { stopMirror(); cards.unobserveDeep(publish) }
      const url = await sessionWsUrl()
      this.unreachable = !url
      if (url && this.session === session) session.connect(url)
    },
    release() {
      if (this.shares === 0) return
      this.shares--
      if (this.shares > 0) return
      this.stop?.()
      this.session?.destroy()
      this.$reset()
    },
    redial() { this.session?.redial() },
    createCard(name: string): string | null {
      const doc = this.session?.doc
      if (!doc || !this.writable) return null
      const id = newUuid()
      const now = Date.now()
      doc.transact(() => {
        const card = new Y.Map<unknown>()
        for (const [k, v] of Object.entries({ name, role: '', org: '', dept: '', note: '', photoPath: '', createdAt: now, updatedAt: now })) card.set(k, v)
        doc.getMap('cards').set(id, card)
      })
      return id
    },
  },
})
