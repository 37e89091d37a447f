import { describe, expect, it } from 'vitest'
import { errorText, withRetries } from '../app/lib/errors'

describe('errorText', () => {
  it.each([
    ['a sentence', 'Cannot write x: denied.', undefined, 'Cannot write x: denied.'],
    ['a blank text falls back', '   ', 'Fallback.', 'Fallback.'],
    ['an Error', new Error('Boom.'), 'Fallback.', 'Boom.'],
    ['an Error without message', new Error(''), 'Fallback.', 'Fallback.'],
    ['an object with message', { message: 'From message.' }, 'F.', 'From message.'],
    ['an object with error member', { error: 'not_found' }, 'F.', 'not_found'],
    ['message wins over error', { message: 'M.', error: 'E' }, 'F.', 'M.'],
    ['blank members fall back', { message: ' ', error: '' }, 'F.', 'F.'],
    ['a number without fallback', 42, undefined, '42'],
    ['null without fallback', null, undefined, 'null'],
  ])('%s', (_name, failure, fallback, expected) => {
    expect(errorText(failure, fallback)).toBe(expected)
  })
})

describe('withRetries', () => {
  const flaky = (failures: unknown[], value = 'ok') => {
    let calls = 0
    const op = async () => { const f = failures[calls++]; if (f !== undefined) throw f; return value }
    return { op, calls: () => calls }
  }

  it('returns the first success and pauses after each failure', async () => {
    const pauses: number[] = []
    const { op, calls } = flaky([new Error('a'), new Error('b')])
    await expect(withRetries(op, { attempts: 5, pauseMs: 150, fallback: 'F.', sleep: async (ms) => { pauses.push(ms) } })).resolves.toBe('ok')
    expect(calls()).toBe(3)
    expect(pauses).toEqual([150, 150])
  })

  it('fails with the last failure text after every attempt, pausing after the last too', async () => {
    const pauses: number[] = []
    const { op, calls } = flaky([new Error('first'), new Error('second'), new Error('last.')])
    await expect(withRetries(op, { attempts: 3, pauseMs: 250, fallback: 'F.', sleep: async (ms) => { pauses.push(ms) } })).rejects.toThrow('last.')
    expect(calls()).toBe(3)
    expect(pauses).toHaveLength(3)
  })

  it('uses the fallback when the last failure has no text', async () => {
    const { op } = flaky([{}, {}])
    await expect(withRetries(op, { attempts: 2, pauseMs: 0, fallback: 'The host did not answer.', sleep: async () => {} })).rejects.toThrow('The host did not answer.')
  })

  it('passes a fatal failure on at once', async () => {
    class Fatal extends Error {}
    const fatal = new Fatal('stop')
    const { op, calls } = flaky([new Error('x'), fatal, new Error('y')])
    await expect(withRetries(op, { attempts: 10, pauseMs: 0, fallback: 'F', isFatal: (f) => f instanceof Fatal, sleep: async () => {} })).rejects.toBe(fatal)
    expect(calls()).toBe(2)
  })
})
