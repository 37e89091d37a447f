// The y-protocols peer of the ycrdt protocol tests: a yjs client speaking the sync and awareness
// messages with the host.
//
//   node protocol.mjs open    prints {payloads: [base64]}: what the client sends when it connects
//                             (sync step 1, its awareness, an update), and one payload holding a
//                             query awareness and a sync step 1 back to back
//   node protocol.mjs answer  reads {payloads: [base64]} from stdin (the host's messages, one per
//                             payload), feeds them to the same client, prints what it holds then
import * as Y from 'yjs'
import * as awarenessProtocol from 'y-protocols/awareness'
import * as syncProtocol from 'y-protocols/sync'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'

const b64 = (u8) => Buffer.from(u8).toString('base64')
const unb64 = (s) => new Uint8Array(Buffer.from(s, 'base64'))

// The same client every run.
const client = () => {
  const doc = new Y.Doc()
  doc.clientID = 501
  doc.getText('text').insert(0, 'from yjs 😀')
  doc.getMap('map').set('who', 'yjs')
  const awareness = new awarenessProtocol.Awareness(doc)
  awareness.setLocalState({ user: { name: 'Ann', color: '#f00' }, pointer: { x: 1.5, y: 2 } })
  return { doc, awareness }
}

const message = (write) => {
  const e = encoding.createEncoder()
  write(e)
  return encoding.toUint8Array(e)
}

const { doc, awareness } = client()
const [cmd] = process.argv.slice(2)

if (cmd === 'open') {
  const payloads = [
    message((e) => { encoding.writeVarUint(e, 0); syncProtocol.writeSyncStep1(e, doc) }),
    message((e) => {
      encoding.writeVarUint(e, 1)
      encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(awareness, [doc.clientID]))
    }),
    message((e) => { encoding.writeVarUint(e, 0); syncProtocol.writeUpdate(e, Y.encodeStateAsUpdate(doc)) }),
    message((e) => {
      encoding.writeVarUint(e, 3)
      encoding.writeVarUint(e, 0)
      syncProtocol.writeSyncStep1(e, doc)
    })
  ]
  process.stdout.write(JSON.stringify({ payloads: payloads.map(b64) }) + '\n')
} else if (cmd === 'answer') {
  let input = ''
  for await (const chunk of process.stdin) input += chunk
  const replies = []
  for (const p of JSON.parse(input).payloads) {
    const d = decoding.createDecoder(unb64(p))
    while (decoding.hasContent(d)) {
      const type = decoding.readVarUint(d)
      if (type === 0) {
        const e = encoding.createEncoder()
        encoding.writeVarUint(e, 0)
        syncProtocol.readSyncMessage(d, e, doc, 'host')
        if (encoding.length(e) > 1) replies.push(b64(encoding.toUint8Array(e)))
      } else if (type === 1) {
        awarenessProtocol.applyAwarenessUpdate(awareness, decoding.readVarUint8Array(d), 'host')
      } else {
        throw new Error(`unexpected message type ${type} from the host`)
      }
    }
  }
  const states = {}
  awareness.getStates().forEach((state, id) => { states[id] = state })
  const sv = {}
  Y.decodeStateVector(Y.encodeStateVector(doc)).forEach((clock, id) => { sv[id] = clock })
  process.stdout.write(JSON.stringify({
    text: doc.getText('text').toString(),
    map: doc.getMap('map').toJSON(),
    states,
    stateVector: sv,
    replies
  }) + '\n')
} else {
  process.stderr.write('usage: node protocol.mjs open | answer\n')
  process.exit(2)
}
awareness.destroy()
