import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import type * as Y from 'yjs'
import { noteSearchText, RebuildGate, recordSearchText, SearchIndex, type SearchDoc } from '../lib/board/boardSearch'
import { useCrdtBoard } from './crdtBoard'

interface Follow {
  index: SearchIndex
  gate: RebuildGate
  unsubscribe: () => void
  notes: Map<string, { fragment: Y.XmlFragment; stop: () => void }>
}

// One follower at a time, outside the state so nothing in it is made reactive.
let follow: Follow | null = null

/** Finds the open board's records by their texts, entirely on this device. */
export const useBoardSearch = defineStore('boardSearch', {
  state: () => ({
    query: '',
    docs: [] as SearchDoc[],
    matchIds: [] as string[],
    attachedBoardId: null as string | null,
  }),
  getters: {
    isSearching: (s) => s.query.trim() !== '',
    isMatched: (s) => { const set = new Set(s.matchIds); return (id: string) => set.has(id) },
  },
  actions: {
    setQuery(text: string) {
      this.query = text
      this.search()
    },
    attach() {
      const board = useCrdtBoard()
      if (!board.boardId || !board.binding) { this.detach(); return }
      if (follow && this.attachedBoardId === board.boardId) return
      this.detach()
      this.attachedBoardId = board.boardId
      const f: Follow = {
        index: markRaw(new SearchIndex()),
        gate: new RebuildGate(() => this.rebuild(), { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }),
        unsubscribe: board.$subscribe(() => f.gate.schedule(), { detached: true }),
        notes: new Map(),
      }
      follow = f
      this.rebuild()
    },
    detach() {
      if (follow) {
        follow.gate.cancel()
        follow.unsubscribe()
        for (const n of follow.notes.values()) n.stop()
        follow = null
      }
      this.attachedBoardId = null
      this.docs = []
      this.matchIds = []
    },
    syncNotes() {
      const f = follow
      const board = useCrdtBoard()
      if (!f || !board.binding) return
      const live = new Set<string>()
      for (const r of board.objects) {
        if (r.type !== 'text') continue
        live.add(r.id)
        if (f.notes.has(r.id)) continue
        try {
          const fragment = board.getNoteFragment(r.id)
          const onChange = () => f.gate.schedule()
          fragment.observeDeep(onChange)
          f.notes.set(r.id, { fragment, stop: () => fragment.unobserveDeep(onChange) })
        } catch { /* a fragment that cannot be read is left out */ }
      }
      for (const [id, n] of f.notes) if (!live.has(id)) { n.stop(); f.notes.delete(id) }
    },
    rebuild() {
      const f = follow
      if (!f) return
      this.syncNotes()
      const board = useCrdtBoard()
      const docs = board.objects.map((r) => ({ id: r.id, type: r.type, text: recordSearchText(r, r.type === 'text' ? noteSearchText(f.notes.get(r.id)?.fragment ?? null) : '') }))
      f.index.rebuild(docs)
      this.docs = markRaw(docs)
      this.search()
    },
    search() {
      const next = follow ? follow.index.search(this.query) : []
      if (next.length !== this.matchIds.length || next.some((id, i) => id !== this.matchIds[i])) this.matchIds = next
    },
  },
})
