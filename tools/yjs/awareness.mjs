// The y-protocols side of the ycrdt awareness tests.
//
//   node awareness.mjs gen SEED...   one JSON line per seed: several y-protocols clients change
//                                    their presence states at random; every change is encoded as
//                                    a y-websocket provider does; the updates reach an observing
//                                    Awareness shuffled and duplicated, which records the event of
//                                    each and its final states and clocks:
//                                    {updates: [base64], events: [{added, updated, removed}],
//                                     states: {client: state}, clocks: {client: clock}}
import * as Y from 'yjs'
import * as awarenessProtocol from 'y-protocols/awareness'
import * as prng from 'lib0/prng'

const b64 = (u8) => Buffer.from(u8).toString('base64')

const randomState = (gen, id) => prng.oneOf(gen, [
  { user: { name: `user ${id}`, color: '#30bced' } },
  { user: { name: `user ${id}` }, pointer: { x: prng.int32(gen, 0, 500), y: prng.real53(gen) * 100 } },
  { selection: [prng.int32(gen, 0, 9), 'ключ 😀'], drag: null },
  {}
])

const gen = (seed) => {
  const g = prng.create(seed)
  const observerDoc = new Y.Doc()
  observerDoc.clientID = 1
  const observer = new awarenessProtocol.Awareness(observerDoc)
  const clients = []
  const updates = []
  for (let i = 0; i < prng.int32(g, 2, 4); i++) {
    const doc = new Y.Doc()
    doc.clientID = 100 * seed + i + 2
    const aw = new awarenessProtocol.Awareness(doc)
    aw.on('update', ({ added, updated, removed }) => {
      updates.push(awarenessProtocol.encodeAwarenessUpdate(aw, added.concat(updated, removed)))
    })
    clients.push(aw)
  }
  for (let s = 0; s < 40; s++) {
    const aw = prng.oneOf(g, clients)
    switch (prng.int32(g, 0, 5)) {
      case 0: aw.setLocalState(null); break
      case 1: aw.setLocalState(aw.getLocalState()); break // a renewal of the same state
      case 2: aw.setLocalStateField('view', { zoom: prng.int32(g, 1, 4) }); break
      default: aw.setLocalState(randomState(g, aw.clientID))
    }
  }
  // A peer that goes away is removed by the others on its behalf.
  awarenessProtocol.removeAwarenessStates(clients[0], [clients[0].clientID], 'gone')

  const delivery = updates.slice()
  for (const u of updates) if (prng.int32(g, 0, 2) === 0) delivery.push(u)
  for (let i = delivery.length - 1; i > 0; i--) {
    const j = prng.int32(g, 0, i)
    ;[delivery[i], delivery[j]] = [delivery[j], delivery[i]]
  }
  const events = []
  const record = ({ added, updated, removed }) => { events.push({ added, updated, removed }) }
  observer.on('update', record)
  for (const u of delivery) {
    const before = events.length
    awarenessProtocol.applyAwarenessUpdate(observer, u, 'peer')
    if (events.length === before) events.push({ added: [], updated: [], removed: [] })
  }
  const states = {}
  const clocks = {}
  observer.getStates().forEach((state, id) => { if (id !== 1) states[id] = state })
  observer.meta.forEach((meta, id) => { if (id !== 1) clocks[id] = meta.clock })
  observer.off('update', record)
  observer.destroy()
  clients.forEach((aw) => aw.destroy())
  return { seed, updates: delivery.map(b64), events, states, clocks }
}

const [cmd, ...args] = process.argv.slice(2)
if (cmd === 'gen') {
  for (const s of args) process.stdout.write(JSON.stringify(gen(Number(s))) + '\n')
} else {
  process.stderr.write('usage: node awareness.mjs gen SEED...\n')
  process.exit(2)
}
