import { reactive } from 'vue'
import * as Y from 'yjs'
import { Awareness } from 'y-protocols/awareness'
import { WebsocketProvider } from 'y-websocket'
import { echoAwarenessAsReceived, type AwarenessPassThrough, type Later } from './awarenessEcho'

export interface NetworkState {
  status: 'connecting' | 'connected' | 'disconnected'
  synced: boolean
  lost: boolean
  url: string | null
  boardOpenFailed: boolean
  officeClosed: boolean
}

export const startingNetwork = (): NetworkState => ({
  status: 'disconnected', synced: false, lost: false, url: null, boardOpenFailed: false, officeClosed: false,
})

/** The connection timings every document runs with. */
export const CONNECTION = { resyncInterval: 30000, maxBackoffTime: 2500 } as const

export const CLOSE_REASON = { officeClosed: 'office-closed', boardOpenFailed: 'board-open-failed' } as const

export interface DocSessionOptions {
  awareness: boolean
  /** Node has no WebSocket of its own before version 22; tests hand one in. */
  WebSocketImpl?: typeof WebSocket
  /** When peers' waiting states are applied (the next display frame); tests hand in their own. */
  later?: Later
}

export class DocSession {
  readonly doc: Y.Doc
  readonly awareness: Awareness | null
  readonly network: NetworkState = reactive(startingNetwork())
  private provider: WebsocketProvider | null = null
  private passThrough: AwarenessPassThrough | null = null
  /** Called when a peer's state arrived and waits for the next frame (flushAwareness applies it). */
  onAwarenessWaiting: (() => void) | null = null
  private waiters = new Set<() => void>()
  private readonly WebSocketImpl: typeof WebSocket | undefined
  private readonly later: Later | undefined

  constructor(readonly name: string, options: DocSessionOptions) {
    this.doc = new Y.Doc({ guid: name })
    this.awareness = options.awareness ? new Awareness(this.doc) : null
    this.WebSocketImpl = options.WebSocketImpl
    this.later = options.later
  }

  get connected(): boolean {
    return this.provider !== null
  }

  connect(serverUrl: string): void {
    this.disconnect()
    const url = serverUrl.replace(/\/+$/, '')
    Object.assign(this.network, { status: 'connecting', url })
    const provider = new WebsocketProvider(url, this.name, this.doc, {
      connect: false,
      awareness: this.awareness ?? undefined,
      resyncInterval: CONNECTION.resyncInterval,
      maxBackoffTime: CONNECTION.maxBackoffTime,
      disableBc: true,
      ...(this.WebSocketImpl ? { WebSocketPolyfill: this.WebSocketImpl } : {}),
    })
    // A document without presence announces nothing.
    if (!this.awareness) provider.awareness.setLocalState(null)
    else {
      const pass = echoAwarenessAsReceived(provider, this.awareness, this.later)
      pass.onWaiting = () => this.onAwarenessWaiting?.()
      this.passThrough = pass
    }
    this.provider = provider
    const mine = () => this.provider === provider
    provider.on('status', ({ status }) => {
      if (!mine()) return
      this.network.status = status
      if (status !== 'connected') this.network.synced = false
    })
    provider.on('sync', (synced: boolean) => {
      if (!mine()) return
      this.network.synced = synced
      if (synced) {
        this.network.boardOpenFailed = false
        this.network.lost = false
        this.releaseWaiters()
      }
    })
    provider.on('connection-close', (event) => {
      if (!mine()) return
      this.network.boardOpenFailed = event?.reason === CLOSE_REASON.boardOpenFailed
      this.network.lost = !this.network.boardOpenFailed
    })
    provider.on('closed', ({ reason }) => {
      if (!mine() || reason !== CLOSE_REASON.officeClosed) return
      Object.assign(this.network, { officeClosed: true, boardOpenFailed: false, lost: false })
      this.releaseWaiters()
    })
    provider.connect()
  }

  /** Applies the peers' states that arrived and wait for the frame; call before reading the awareness states. */
  flushAwareness(): void {
    this.passThrough?.flush()
  }

  whenSynced(): Promise<void> {
    if (this.network.synced || !this.provider || this.network.officeClosed) return Promise.resolve()
    return new Promise((resolve) => this.waiters.add(resolve))
  }

  redial(): void {
    const provider = this.provider
    if (!provider || this.network.officeClosed) return
    provider.disconnect()
    provider.connect()
  }

  disconnect(): void {
    const provider = this.provider
    this.provider = null
    this.passThrough = null
    provider?.destroy()
    Object.assign(this.network, startingNetwork())
  }

  destroy(): void {
    this.disconnect()
    this.releaseWaiters()
    this.awareness?.destroy()
    this.doc.destroy()
  }

  private releaseWaiters(): void {
    const waiting = [...this.waiters]
    this.waiters.clear()
    for (const resolve of waiting) resolve()
  }
}

export function openDocSession(name: string, options: DocSessionOptions): DocSession {
  return new DocSession(name, options)
}

type Reader<T> = (id: string, value: Y.Map<unknown>) => T

/**
 * Keeps a plain map (and optionally a list) of typed records in step with a shared map of maps,
 * re-reading only the entries a change touched.
 */
export function mirrorSharedMap<T>(
  shared: Y.Map<Y.Map<unknown>>,
  read: Reader<T>,
  target: Map<string, T>,
  list?: T[],
  onAdd?: (id: string, transaction: Y.Transaction) => void,
): () => void {
  const rebuildList = () => { if (list) list.splice(0, list.length, ...target.values()) }
  const readOne = (id: string) => {
    const value = shared.get(id)
    if (value instanceof Y.Map) target.set(id, read(id, value))
    else target.delete(id)
  }
  target.clear()
  shared.forEach((value, id) => { if (value instanceof Y.Map) target.set(id, read(id, value)) })
  rebuildList()
  const observer = (events: Y.YEvent<any>[], transaction: Y.Transaction) => {
    const added: string[] = []
    const touched = new Set<string>()
    for (const event of events) {
      if (event.target === shared) {
        for (const [id, change] of event.changes.keys) {
          if (change.action === 'delete') { target.delete(id); touched.delete(id) }
          else { touched.add(id); if (change.action === 'add') added.push(id) }
        }
      } else {
        const id = event.path[0]
        if (typeof id === 'string') touched.add(id)
      }
    }
    for (const id of touched) readOne(id)
    rebuildList()
    for (const id of added) onAdd?.(id, transaction)
  }
  shared.observeDeep(observer)
  return () => shared.unobserveDeep(observer)
}
