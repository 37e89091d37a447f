// The connection passes every awareness update on to the host, peers' too. A peer's update that arrives alone is
// passed on at once as the very message that brought it, instead of being encoded again from the state it left (a
// peer's drag sends its whole state many times a second; encoding it was a third of handling each message). Its
// state is applied later, once per display frame: each message carries the peer's whole state, so of a frame's
// messages from one peer only the last is read (parsed and compared), and the page's listeners hear of it once.
// Whatever else (several clients in one message, a leaving, this client's own state) first applies what waits and
// is then handled as it stands, in the order it came.
import * as decoding from 'lib0/decoding'
import { applyAwarenessUpdate, type Awareness } from 'y-protocols/awareness'
import type { WebsocketProvider } from 'y-websocket'

const MESSAGE_AWARENESS = 1
/** Waiting states are applied by then even where no frame comes (a page in the background). */
const LATEST_MS = 250

type Handler = (encoder: unknown, decoder: decoding.Decoder, provider: WebsocketProvider, emitSynced: boolean, type: number) => void
interface Changed { added: number[]; updated: number[]; removed: number[] }
interface ProviderInternals {
  messageHandlers: Handler[]
  _awarenessUpdateHandler: (changed: Changed, origin: unknown) => void
  ws: WebSocket | null
  wsconnected: boolean
  bcconnected: boolean
}

/** The one client a whole awareness message is about, with its clock and whether it says the client left. */
export function soleClient(message: Uint8Array): { client: number; clock: number; leaving: boolean } | null {
  const d = decoding.createDecoder(message)
  if (decoding.readVarUint(d) !== MESSAGE_AWARENESS) return null
  const length = decoding.readVarUint(d)
  if (d.pos + length !== message.length) return null
  if (decoding.readVarUint(d) !== 1) return null
  const client = decoding.readVarUint(d)
  const clock = decoding.readVarUint(d)
  const text = decoding.readVarUint(d)
  if (d.pos + text !== message.length) return null
  const leaving = text === 4 && String.fromCharCode(...message.subarray(d.pos)) === 'null'
  return { client, clock, leaving }
}

/** Runs `fn` once, on the next display frame or after LATEST_MS, whichever is first. */
export type Later = (fn: () => void) => void
const frameOrTimeout: Later = (fn) => {
  let done = false
  const once = () => { if (done) return; done = true; clearTimeout(timer); if (frame !== null) cancelAnimationFrame(frame); fn() }
  const timer = setTimeout(once, typeof requestAnimationFrame === 'function' ? LATEST_MS : 0)
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(once) : null
}

export interface AwarenessPassThrough {
  /** Applies the peers' states that wait for the frame (before reading the states). */
  flush(): void
  /** Called when a peer's state starts to wait (after the frame that applies it is asked for). */
  onWaiting: (() => void) | null
}

interface Waiting { message: Uint8Array; clock: number; ws: WebSocket }

/** Installs the pass-through on a provider before it connects. */
export function echoAwarenessAsReceived(provider: WebsocketProvider, awareness: Awareness, later: Later = frameOrTimeout): AwarenessPassThrough {
  const p = provider as unknown as ProviderInternals
  const out: AwarenessPassThrough = { flush: () => {}, onWaiting: null }
  const apply = p.messageHandlers[MESSAGE_AWARENESS]
  const encodeAndSend = p._awarenessUpdateHandler
  if (!apply || !encodeAndSend) return out
  let received: Uint8Array | null = null
  // The last waiting message of each peer, in the order the peers came; applied on the socket it came by only.
  const waiting = new Map<number, Waiting>()
  let asked = false
  let applying = false
  const flush = () => {
    if (!waiting.size) return
    const list = [...waiting.values()]
    waiting.clear()
    applying = true
    try {
      for (const w of list) {
        if (w.ws !== p.ws || !p.wsconnected) continue
        const d = decoding.createDecoder(w.message)
        decoding.readVarUint(d)
        applyAwarenessUpdate(awareness, decoding.readVarUint8Array(d), provider)
      }
    } finally { applying = false }
  }
  out.flush = flush
  p.messageHandlers[MESSAGE_AWARENESS] = (encoder, decoder, prov, emitSynced, type) => {
    // The decoder holds the whole message; it is read from the start, so the message is all of its array.
    const message = decoder.pos === 1 ? decoder.arr : null
    const sole = message ? soleClient(message) : null
    const ws = p.ws
    if (sole && !sole.leaving && sole.client !== awareness.clientID && !p.bcconnected && p.wsconnected && ws && ws.readyState === ws.OPEN) {
      const waits = waiting.get(sole.client)?.clock
      // No newer than what waits: applying what waits first, it would change nothing.
      if (waits !== undefined && sole.clock <= waits) return
      // Newer than what is held or waits: it would be applied, and so passed on, now.
      if (sole.clock > (waits ?? awareness.meta.get(sole.client)?.clock ?? 0)) {
        ws.send(message!)
        waiting.delete(sole.client)
        waiting.set(sole.client, { message: message!, clock: sole.clock, ws })
        if (!asked) { asked = true; later(() => { asked = false; flush() }) }
        out.onWaiting?.()
        return
      }
    }
    flush()
    received = message
    try { apply(encoder, decoder, prov, emitSynced, type) } finally { received = null }
  }
  const onUpdate = (changed: Changed, origin: unknown) => {
    // What waited was passed on when it came.
    if (applying && origin === provider) return
    const message = origin === provider ? received : null
    const sole = message ? soleClient(message) : null
    const clients = changed.added.length + changed.updated.length + changed.removed.length
    // The same client at the clock it came with: what the encoder would write, the message already says.
    if (sole && clients === 1 && !p.bcconnected && sole.client !== awareness.clientID && [...changed.added, ...changed.updated, ...changed.removed][0] === sole.client
      && awareness.meta.get(sole.client)?.clock === sole.clock) {
      const ws = p.ws
      if (p.wsconnected && ws && ws.readyState === ws.OPEN) ws.send(message!)
      return
    }
    encodeAndSend(changed, origin)
  }
  // Put where the provider keeps its handler, so that destroying the provider takes this one off.
  awareness.off('update', encodeAndSend)
  p._awarenessUpdateHandler = onUpdate
  awareness.on('update', onUpdate)
  return out
}
