import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { BoardModel, recordPatcher } from '../app/lib/board/boardDoc'
import { chooseOption, phaseAfterOptions, startOptions, tallies, validChoice, voteButton, votingFoot, resultsFoot } from '../app/lib/records/poll'
import type { Vote } from '../app/lib/board/records'

const v = (clientId: string, ...selectedOptions: number[]): Vote => ({ clientId, selectedOptions })
/** A vote as the poll's face writes it. */
const vote = (m: BoardModel, voter: string, ...selectedOptions: number[]) =>
  recordPatcher(() => m, () => m.record('p')!).setEntry('votes', voter, { id: voter, clientId: voter, selectedOptions })

describe('poll counts', () => {
  it.each([
    ['no votes', 2, [], [[0, 0], [0, 0]]],
    ['single choice', 3, [v('a', 0), v('b', 2), v('c', 2)], [[1, 33], [0, 0], [2, 67]]],
    ['multi choice counts a vote for each option it chose', 2, [v('a', 0, 1), v('b', 1)], [[1, 50], [2, 100]]],
    ['an index past the options counts nothing', 2, [v('a', 5), v('b', 1)], [[0, 0], [1, 50]]],
  ] as const)('%s', (_n, options, votes, expected) => {
    expect(tallies(options, votes as unknown as Vote[]).map((t) => [t.count, t.percent])).toEqual(expected)
  })

  it.each([[0, '0 votes so far', '0 total votes'], [1, '1 vote so far', '1 total vote'], [2, '2 votes so far', '2 total votes']])(
    'feet for %i', (n, voting, results) => {
      expect([votingFoot(n), resultsFoot(n)]).toEqual([voting, results])
    })
})

describe('poll choice and button', () => {
  it.each([
    ['nothing chosen, no votes', [], null, false, null],
    ['a first choice', [1], null, false, 'Vote'],
    ['the same choice again', [1], [1], true, 'See Results'],
    ['the same set in another order', [2, 0], [0, 2], true, 'See Results'],
    ['another choice', [0], [1], true, 'Update Vote'],
    ['nothing chosen but others voted', [], null, true, 'See Results'],
  ] as const)('%s', (_n, choice, stored, any, expected) => {
    expect(voteButton(choice, stored, any)).toBe(expected)
  })

  it('single mode keeps one option, multi mode toggles', () => {
    expect(chooseOption([0], 2, 'single')).toEqual([2])
    expect(chooseOption([0], 2, 'multi')).toEqual([0, 2])
    expect(chooseOption([0, 2], 0, 'multi')).toEqual([2])
  })

  it('a valid choice names options once, integers only', () => {
    expect(validChoice([1, 1, 3, -1, 0.5, '0', 0], 2)).toEqual([1, 0])
  })

  it.each([
    ['editing with two options votes', 'editing', 2, 'voting'],
    ['voting with one option edits', 'voting', 1, 'editing'],
    ['results stay with one option', 'results', 1, 'results'],
    ['results stay with more options', 'results', 3, 'results'],
  ] as const)('phase: %s', (_n, phase, count, expected) => {
    expect(phaseAfterOptions(phase, count)).toBe(expected)
  })

  it('starting keeps the non-blank options as typed', () => {
    expect(startOptions(['  Tea ', '', '   ', 'Coffee'])).toEqual(['  Tea ', 'Coffee'])
  })
})

describe('votes in the document', () => {
  it('two voters at once both stay, and a vote locks the options', () => {
    const a = new Y.Doc(); const b = new Y.Doc()
    const ma = new BoardModel(a); const mb = new BoardModel(b)
    ma.createObject({ id: 'p', type: 'poll', options: ['Tea', 'Coffee'] })
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    vote(ma, 'ann', 0)
    vote(mb, 'bo', 1)
    Y.applyUpdate(a, Y.encodeStateAsUpdate(b))
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    for (const m of [ma, mb]) {
      const votes = m.record('p')!.votes as Vote[]
      expect(tallies(2, votes).map((t) => t.count)).toEqual([1, 1])
    }
    ma.updateObject('p', { options: ['Tea', 'Coffee', 'Water'], mode: 'multi' })
    expect(ma.record('p')).toMatchObject({ options: ['Tea', 'Coffee'], mode: 'single' })
  })

  it('changing a vote rewrites only that voter', () => {
    const doc = new Y.Doc()
    const m = new BoardModel(doc)
    m.createObject({ id: 'p', type: 'poll', options: ['Tea', 'Coffee'] })
    vote(m, 'ann', 0)
    vote(m, 'bo', 1)
    vote(m, 'ann', 1)
    const map = m.objects.get('p')!
    expect([map.get('vote:ann'), map.get('vote:bo')]).toEqual([{ clientId: 'ann', selectedOptions: [1] }, { clientId: 'bo', selectedOptions: [1] }])
  })
})
