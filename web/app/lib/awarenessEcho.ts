// The connection passes every awareness update on to the host, peers' too. A peer's update that arrived alone and
// was applied as it stands is passed on as the very message that brought it, instead of being encoded again from
// the state it left (a peer's drag sends its whole state many times a second; encoding it was a third of handling
// each message). Whatever else (several clients in one message, this client's own state) is encoded as before.
import * as decoding from 'lib0/decoding'
import type { Awareness } from 'y-protocols/awareness'
import type { WebsocketProvider } from 'y-websocket'

const MESSAGE_AWARENESS = 1

type Handler = (encoder: unknown, decoder: decoding.Decoder, provider: WebsocketProvider, emitSynced: boolean, type: number) => void
interface Changed { added: number[]; updated: number[]; removed: number[] }
interface ProviderInternals {
  messageHandlers: Handler[]
  _awarenessUpdateHandler: (changed: Changed, origin: unknown) => void
  ws: WebSocket | null
  wsconnected: boolean
  bcconnected: boolean
}

/** The one client a whole awareness message is about, with its clock; null when it is not a message of one client. */
export function soleClient(message: Uint8Array): { client: number; clock: number } | null {
  const d = decoding.createDecoder(message)
  if (decoding.readVarUint(d) !== MESSAGE_AWARENESS) return null
  const length = decoding.readVarUint(d)
  if (d.pos + length !== message.length) return null
  if (decoding.readVarUint(d) !== 1) return null
  const client = decoding.readVarUint(d)
  const clock = decoding.readVarUint(d)
  const text = decoding.readVarUint(d)
  return d.pos + text === message.length ? { client, clock } : null
}

/** Installs the pass-through on a provider before it connects. */
export function echoAwarenessAsReceived(provider: WebsocketProvider, awareness: Awareness): void {
  const p = provider as unknown as ProviderInternals
  const apply = p.messageHandlers[MESSAGE_AWARENESS]
  const encodeAndSend = p._awarenessUpdateHandler
  if (!apply || !encodeAndSend) return
  let received: Uint8Array | null = null
  p.messageHandlers[MESSAGE_AWARENESS] = (encoder, decoder, prov, emitSynced, type) => {
    // The decoder holds the whole message; it is read from the start, so the message is all of its array.
    received = decoder.pos === 1 ? decoder.arr : null
    try { apply(encoder, decoder, prov, emitSynced, type) } finally { received = null }
  }
  const onUpdate = (changed: Changed, origin: unknown) => {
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
}
