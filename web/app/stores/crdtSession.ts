import { defineStore } from 'pinia'
import { markRaw, toRaw } from 'vue'
import { errorText } from '../lib/errors'
import { DocSession, openDocSession, startingNetwork, type NetworkState } from '../lib/docSession'
import { participantColor, type LocalIdentity } from '../lib/identity'
import { isHexColor } from '../lib/colors'
import { frameThrottle, parsePresence, reusePeers, type FrameGate, type Presence } from '../lib/presence'
import { boardRoomName } from '../lib/rooms'

export interface RemoteUser {
  clientId: number
  id?: string; name?: string; color?: string
  pointer: Presence['pointer'] | null
  selection: Presence['selection'] | null
  drag: Presence['drag'] | null
  resize: Presence['resize'] | null
  view: Presence['view'] | null
}

type Field = 'pointer' | 'drag' | 'resize' | 'view'

/** Test seam: Node runs before version 22 need a WebSocket class handed in. */
export const socketFactory: { WebSocketImpl?: typeof WebSocket } = {}

const idleNetwork = startingNetwork()

export const useCrdtSession = defineStore('crdtSession', {
  state: () => ({
    status: 'idle' as 'idle' | 'starting' | 'ready' | 'error',
    error: null as string | null,
    boardId: null as string | null,
    identity: null as LocalIdentity | null,
    remoteUsers: [] as RemoteUser[],
    session: null as DocSession | null,
    unlisten: null as (() => void) | null,
    gates: null as Record<Field, FrameGate<unknown>> | null,
    refreshGate: null as FrameGate<true> | null,
  }),
  getters: {
    doc: (s) => s.session?.doc ?? null,
    docId: (s) => s.session?.name ?? null,
    awareness: (s) => s.session?.awareness ?? null,
    network: (s): NetworkState => s.session?.network ?? idleNetwork,
    isReady: (s) => s.status === 'ready',
  },
  actions: {
    initialize(boardId: string, identity: LocalIdentity) {
      if (this.session && this.boardId === boardId) { this.setIdentity(identity); return }
      this.destroy()
      this.status = 'starting'
      this.boardId = boardId
      this.identity = identity
      try {
        const session = markRaw(openDocSession(boardRoomName(boardId), { awareness: true, WebSocketImpl: socketFactory.WebSocketImpl }))
        this.session = session
        this.gates = markRaw({
          pointer: frameThrottle((v) => this.setField('pointer', v)),
          drag: frameThrottle((v) => this.setField('drag', v)),
          resize: frameThrottle((v) => this.setField('resize', v)),
          view: frameThrottle((v) => this.setField('view', v)),
        })
        const refresh = markRaw(frameThrottle<true>(() => this.refreshPeers()))
        this.refreshGate = refresh
        const awareness = session.awareness!
        // Runs for every awareness message (a peer's drag sends two per display frame): no copies, no store reads.
        const others = (ids: number[]) => ids.some((c) => c !== awareness.clientID)
        const onChange = ({ added, updated, removed }: { added: number[]; updated: number[]; removed: number[] }) => {
          if (others(updated) || others(added) || others(removed)) refresh.set(true)
        }
        awareness.on('change', onChange)
        // A peer's state that waits for the frame is applied first thing in that frame (refreshPeers reads it).
        session.onAwarenessWaiting = () => refresh.set(true)
        this.unlisten = () => { awareness.off('change', onChange); session.onAwarenessWaiting = null }
        this.setIdentity(identity)
        this.refreshPeers()
        this.status = 'ready'
      } catch (failure) {
        this.status = 'error'
        this.error = errorText(failure, 'This board did not connect to the host.')
        throw failure
      }
    },
    connect({ url }: { url: string }) {
      if (!this.session) throw new Error('CRDT session not initialized')
      this.session.connect(url)
      if (this.identity) this.setIdentity(this.identity)
    },
    whenSynced() { return this.session?.whenSynced() ?? Promise.resolve() },
    redial() { this.session?.redial() },
    disconnect() { this.session?.disconnect() },
    destroy() {
      this.unlisten?.()
      this.refreshGate?.clear()
      this.session?.destroy()
      this.$reset()
    },

    setIdentity(identity: LocalIdentity) {
      const color = participantColor(identity.userId, identity.color)
      this.identity = { ...identity, color }
      const awareness = this.session?.awareness
      if (awareness && awareness.getLocalState() !== null) {
        awareness.setLocalStateField('user', { id: identity.userId, name: identity.userName, color })
      }
      this.refreshPeers()
    },
    setField(field: Field | 'selection', value: unknown) {
      const awareness = this.session?.awareness
      if (awareness && awareness.getLocalState() !== null) awareness.setLocalStateField(field, value ?? null)
    },
    gated(field: Field, value: unknown) {
      const gate = this.gates?.[field]
      if (value === null || value === undefined) gate ? gate.clear() : this.setField(field, null)
      else gate ? gate.set(value) : this.setField(field, value)
    },
    setLocalPointer(point: { x: number; y: number } | null) { this.gated('pointer', point) },
    setLocalDrag(positions: Record<string, { x: number; y: number }> | null) { this.gated('drag', positions && { objects: positions }) },
    setLocalResize(sizes: Record<string, { width: number; height: number }> | null) { this.gated('resize', sizes && { objects: sizes }) },
    setLocalView(view: { x: number; y: number; zoom: number } | null) { this.gated('view', view) },
    setLocalSelection(ids: string[]) { this.setField('selection', { objects: [...ids] }) },

    refreshPeers() {
      const awareness = this.session?.awareness
      if (!awareness) { this.remoteUsers = []; return }
      this.session!.flushAwareness()
      const ownId = this.identity?.userId
      const peers: RemoteUser[] = []
      awareness.getStates().forEach((state, clientId) => {
        if (clientId === awareness.clientID) return
        const p = parsePresence(state)
        if (p.user && ownId && p.user.id === ownId) return
        const peer: RemoteUser = {
          clientId,
          pointer: p.pointer ?? null, selection: p.selection ?? null, drag: p.drag ?? null,
          resize: p.resize ?? null, view: p.view ?? null,
        }
        if (p.user) {
          peer.id = p.user.id
          peer.name = p.user.name
          const color = p.user.id ? participantColor(p.user.id, p.user.color) : p.user.color
          // Only #rrggbb ever reaches a style; anything else a peer sends is not a colour.
          if (isHexColor(color)) peer.color = color
        }
        peers.push(peer)
      })
      // Published whole and read as it stands: a list of plain objects, no deep proxies to walk on every frame.
      const current = toRaw(this.remoteUsers)
      const list = reusePeers(current, peers)
      if (list !== current) this.remoteUsers = markRaw(list as RemoteUser[])
    },
  },
})
