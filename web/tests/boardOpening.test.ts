import { describe, expect, it } from 'vitest'
import { openBoardSession, type OpeningDeps } from '../app/lib/board/openBoardSession'
import { EdgeAutoPan } from '../app/lib/board/edgeAutoPan'

function deps(over: Partial<OpeningDeps> = {}, log: string[] = []): OpeningDeps {
  return {
    identity: () => ({ userId: 'u', userName: 'Ann', color: '#123456' }),
    loadSession: async () => { log.push('session') },
    initializeSession: (id) => log.push(`init ${id}`),
    initializeBoard: () => log.push('board'),
    wsUrl: async () => 'ws://h:8080',
    connectedTo: () => false,
    connect: (url) => log.push(`connect ${url}`),
    whenSynced: async () => { log.push('synced') },
    officeClosed: () => false,
    findFolder: async (id) => ({ id, name: 'Rent strike', color: '#c5d4be' }),
    upkeepFolderCard: (f) => log.push(`card ${f.name}`),
    ...over,
  }
}

describe('opening a board', () => {
  it('runs its steps in order and ends ready', async () => {
    const log: string[] = []
    const o = openBoardSession(deps({}, log))
    await o.open('f1')
    expect(o.state).toEqual({ status: 'ready', error: null })
    expect(log).toEqual(['session', 'init f1', 'board', 'connect ws://h:8080', 'synced', 'board', 'card Rent strike'])
  })

  it('a newer run makes an older one stop quietly after its wait', async () => {
    const log: string[] = []
    let release!: () => void
    const slow = new Promise<void>((ok) => { release = ok })
    let first = true
    const o = openBoardSession(deps({ whenSynced: () => { if (first) { first = false; return slow } return Promise.resolve() } }, log))
    const older = o.open('f1')
    await new Promise((ok) => setTimeout(ok, 0))
    await o.open('f2')
    release()
    await older
    expect(log.filter((l) => l.startsWith('card'))).toHaveLength(1)
    expect(o.state.status).toBe('ready')
  })

  it.each([
    ['no case file', null, {}, { status: 'idle', error: null }],
    ['a failed step', 'f1', { loadSession: async () => { throw new Error('The host has not started yet.') } }, { status: 'error', error: 'The host has not started yet.' }],
    ['no address and no case-file list', 'f1', { wsUrl: async (): Promise<string | null> => null, findFolder: async () => { throw new Error('The case files did not load.') } }, { status: 'error', error: 'The case files did not load.' }],
    ['no address but a case-file list', 'f1', { wsUrl: async (): Promise<string | null> => null }, { status: 'ready', error: null }],
  ] as const)('%s', async (_n, id, over, want) => {
    const o = openBoardSession(deps(over as Partial<OpeningDeps>))
    await o.open(id)
    expect(o.state).toEqual(want)
  })

  it('stays "starting" when the office closed while it waited', async () => {
    const o = openBoardSession(deps({ officeClosed: () => true }))
    await o.open('f1')
    expect(o.state.status).toBe('starting')
  })
})

describe('edge auto-pan', () => {
  function rig(pointer: { x: number; y: number }, moves: boolean) {
    const log: string[] = []
    const pan = new EdgeAutoPan({
      pointer: () => pointer, size: () => ({ width: 1000, height: 800 }), coarse: () => false,
      panAxis: (axis, px) => { log.push(`${axis} ${px.toFixed(1)}`); return moves },
      grow: (axis, dir) => log.push(`grow ${axis} ${dir}`), moved: () => log.push('replay'),
    }, () => null)
    return { pan, log }
  }

  it('scrolls right after 160 ms and replays the gesture', () => {
    const { pan, log } = rig({ x: 980, y: 400 }, true)
    for (let i = 0; i < 10; i++) pan.step(16)
    expect(log).toEqual([])
    for (let i = 0; i < 20; i++) pan.step(16)
    expect(log).toContain('replay')
    expect(log.some((l) => l.startsWith('x '))).toBe(true)
    expect(log.some((l) => l.startsWith('y '))).toBe(false)
  })

  it('grows the area on the side where the camera could not move', () => {
    const { pan, log } = rig({ x: 500, y: 790 }, false)
    for (let i = 0; i < 30; i++) pan.step(16)
    expect(log).toContain('grow y 1')
    expect(log).not.toContain('replay')
  })

  it('leaving the band resets the dwell', () => {
    const p = { x: 980, y: 400 }
    const { pan, log } = rig(p, true)
    for (let i = 0; i < 9; i++) pan.step(16)
    p.x = 500
    pan.step(16)
    p.x = 980
    for (let i = 0; i < 9; i++) pan.step(16)
    expect(log).toEqual([])
  })
})
