// The host on an office whose disk fills up while devices edit: it keeps serving, the devices keep
// what they saw, a board that cannot open is refused alone, and everything is stored once there
// is space again. The office is a small tmpfs, so the test needs the right to mount one.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { rmSync, statfsSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import * as Y from 'yjs'
import {
  startHost, stopHost, tempOffice, removeOffice, rawPeer, until, boardRoom, updateMessage, syncStep1, decodeMessage
} from './lib.mjs'

const MiB = 1024 * 1024
const RESERVE = 8 * MiB // what a room store keeps free

const dir = tempOffice()
let mounted = null
try {
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=40m', 'tmpfs', dir], { stdio: 'pipe' })
  mounted = dir
} catch (e) {
  mounted = null
}
after(() => {
  if (mounted) execFileSync('umount', ['-l', mounted])
  removeOffice(dir)
})

const free = () => { const s = statfsSync(dir); return s.bavail * s.bsize }
let ballasts = 0
function fillTo (left) {
  const take = free() - left
  if (take > 0) writeFileSync(join(dir, `ballast-${++ballasts}`), Buffer.alloc(take))
}
function freeBallast () {
  for (let i = 1; i <= ballasts; i++) rmSync(join(dir, `ballast-${i}`), { force: true })
}

// A raw peer that keeps a document of everything the host sends it.
async function replica (host, room) {
  const peer = rawPeer(host, `/${room}`)
  peer.doc = new Y.Doc()
  peer.ws.on('message', (data, isBinary) => {
    if (!isBinary) return
    const m = decodeMessage(new Uint8Array(data))
    if (m.type === 0 && m.step !== 0) Y.applyUpdate(peer.doc, m.payload)
  })
  await peer.open
  peer.ws.send(syncStep1(peer.doc))
  return peer
}

test('a full disk: the host serves on, refuses only a board it cannot open, and stores everything once there is space',
  { skip: mounted ? false : 'cannot mount a tmpfs here: run as root to test a full disk' }, async () => {
    fillTo(RESERVE + 2 * MiB)
    const room = boardRoom('fu11d15k01')
    let host = await startHost(dir)
    const writer = await replica(host, room)
    const watcher = await replica(host, room)
    const doc = new Y.Doc()
    doc.on('update', (update) => writer.ws.send(updateMessage(update)))
    const value = 'v'.repeat(20 * 1024)
    const count = 300 // 6 MB, far past what is left
    for (let i = 0; i < count; i++) doc.getMap('objects').set(`k${i}`, value + i)
    await until(() => watcher.doc.getMap('objects').size === count, 'every update at the watching device')
    await until(() => /Failed to persist update for room board:fu11d15k01: IO error: No space left on device/.test(host.log),
      'the refused writes logged')
    assert.equal(host.child.exitCode, null, 'the host runs on')

    // Not a byte left: a board that is not open yet cannot open, and only its device hears of it.
    fillTo(0)
    const refused = rawPeer(host, `/${boardRoom('0therb0ard')}`)
    assert.deepEqual(await refused.closedP, { code: 4500, reason: 'board-open-failed' })
    assert.match(host.log, /Failed to open board board:0therb0ard: IO error: No space left on device/)
    doc.getMap('objects').set('while full', 'kept')
    await until(() => watcher.doc.getMap('objects').get('while full') === 'kept', 'an edit while full still relayed')

    // Space again: the next edit goes through, the stop folds, and a restart has it all.
    freeBallast()
    doc.getMap('objects').set('after', 'space')
    await until(() => watcher.doc.getMap('objects').get('after') === 'space', 'the edit after the space came back')
    writer.ws.close(); watcher.ws.close()
    assert.equal(await stopHost(host), 0)

    host = await startHost(dir)
    const late = await replica(host, room)
    await until(() => late.doc.getMap('objects').size === count + 2, 'the whole board after a restart')
    for (const i of [0, count / 2, count - 1]) assert.equal(late.doc.getMap('objects').get(`k${i}`), value + i)
    assert.equal(late.doc.getMap('objects').get('while full'), 'kept')
    late.ws.close()
    assert.equal(await stopHost(host), 0)
  })
