import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { readRecord, type Vote } from '../app/lib/board/records'
import { slotLayout, type Claim, type Slot } from '../app/lib/records/signup'
import { tallies } from '../app/lib/records/poll'
import { orderItems, type TodoItem } from '../app/lib/records/todo'

// The board of interactive records the host's export test renders (tools/web/make-records-fixture.mjs), read back here.
const doc = new Y.Doc()
Y.applyUpdate(doc, readFileSync(join(__dirname, '../../host/tests/fixtures/web/board-records.yjs')))
const record = (id: string) => readRecord(id, doc.getMap<Y.Map<unknown>>('objects').get(id)!, 0)

describe('interactive records fixture', () => {
  it('holds both devices\' votes, ticks and claims as the faces show them', () => {
    const poll = record('poll-1')
    expect(tallies((poll.options as string[]).length, poll.votes as Vote[]).map((t) => t.count)).toEqual([1, 1, 1])
    expect(orderItems(record('todo-1').items as TodoItem[]).map((i) => [i.text, i.done, i.checkedBy])).toEqual([
      ['Print <b>flyers</b>', true, 'Ann'], ['Call the press', true, undefined],
    ])
    const sheet = record('signup-1')
    const [line, ...rest] = slotLayout(sheet.slots as Slot[], sheet.claims as Claim[])
    expect(rest).toEqual([])
    expect([line!.slot.label, line!.slot.when, line!.seated.map((c) => c.name), line!.reserves.map((c) => c.name)])
      .toEqual(['Saturday', '10:30', ['Ann', 'Bo'], ['Cy']])
    expect(record('event-1')).toMatchObject({ heading: 'General assembly', eventType: 'meeting', date: '2026-03-14', repeat: 'monthly', content: 'In the lobby' })
    expect(record('doc-1')).toMatchObject({ heading: 'The lease', fileName: 'Lease.PDF', size: 48213 })
  })
})
