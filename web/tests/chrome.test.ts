import { describe, expect, it } from 'vitest'
import { followTitle, hostLinkAddresses, networkText, presenceOthers, qrTarget, runtimeState, runtimeText, statusLine, type StatusFacts } from '../app/lib/board/chrome'
import { startingNetwork, type NetworkState } from '../app/lib/docSession'

const net = (over: Partial<NetworkState>): NetworkState => ({ ...startingNetwork(), ...over })

describe('the connection chip', () => {
  it.each([
    ['error', net({ status: 'connected', synced: true }), true, 'error', 'Error'],
    ['idle', net({}), false, 'starting', 'Starting…'],
    ['starting', net({ status: 'connected', synced: true }), false, 'starting', 'Starting…'],
    ['ready', net({ boardOpenFailed: true, lost: true }), true, 'board-error', 'Cannot open board'],
    ['ready', net({ lost: true }), true, 'disconnected', 'Disconnected'],
    ['ready', net({ status: 'connected', synced: true }), true, 'degraded', 'Not saving to disk'],
    ['ready', net({ status: 'connected', synced: true }), false, 'synced', 'Synced'],
    ['ready', net({ status: 'connected' }), false, 'connected', 'Connected'],
    ['ready', net({ status: 'connecting' }), false, 'connecting', 'Connecting…'],
    ['ready', net({ status: 'disconnected' }), false, 'connecting', 'Connecting…'],
  ] as const)('%s with %j (degraded %s) is %s', (status, network, degraded, state, label) => {
    const s = runtimeState(status, network, degraded)
    expect(s).toBe(state)
    expect(runtimeText(s, null).label).toBe(label)
  })

  it('never shows a raw state word, and explains the two host faults', () => {
    for (const s of ['starting', 'connecting', 'disconnected', 'connected', 'synced', 'degraded', 'board-error', 'error'] as const) {
      expect(runtimeText(s, null).label).not.toMatch(/^[a-z-]+$/)
    }
    expect(runtimeText('degraded', null).tooltip).toMatch(/^The host cannot write to its disk.*Manual 9\.7\.$/)
    expect(runtimeText('board-error', null).tooltip).toMatch(/^The host cannot open this board's database.*Manual 9\.6\.$/)
    expect(runtimeText('error', 'The host said no.').tooltip).toBe('The host said no.')
    expect(runtimeText('error', null).tooltip).toBe('Error')
    expect(runtimeText('synced', null).tooltip).toBe('Synced')
  })
})

describe('the status line', () => {
  const facts = (over: Partial<StatusFacts>): StatusFacts => ({ transitError: null, moveError: null, filing: null, placing: null, drawing: false, selected: 0, coarse: false, ...over })
  it.each([
    [{ transitError: 'The copy failed', moveError: 'x', placing: 'image' }, 'The copy failed', 'Tavrin placed nothing on the board.'],
    [{ moveError: 'The host is gone.', selected: 2 }, 'The host is gone.', 'The records are on this board as they were.'],
    [{ filing: { count: 3, name: 'Kitchen' }, selected: 3 }, 'Filing 3 records in Kitchen', 'The host saves the new case file first. Tavrin takes the records off this board after that.'],
    [{ placing: 'text note', selected: 1 }, 'Click the cork to place the text note', 'Press [ESC] to cancel.'],
    [{ placing: 'label', coarse: true }, 'Tap the cork to place the label', 'Press [ESC] to cancel.'],
    [{ drawing: true }, 'Click a pin to connect, or empty cork to pin a new record', 'The thread follows the pointer until you tie it off.'],
    [{ drawing: true, coarse: true }, 'Tap a pin to connect, or empty cork to pin a new record', 'The thread follows the pointer until you tie it off.'],
    [{ selected: 2 }, '2 selected', 'Click the delete button to take the selected records off the board.'],
    [{}, 'Ready', 'No record is selected. Click one to select it.'],
  ] as [Partial<StatusFacts>, string, string][])('%j', (over, text, tooltip) => {
    expect(statusLine(facts(over))).toEqual({ text, tooltip })
  })
})

describe('the presence chip', () => {
  const peers = [
    { clientId: 1, id: 'a', name: 'Ann', view: { x: 0, y: 0, zoom: 1 } },
    { clientId: 2, id: 'b', name: 'Bo', view: null },
    { clientId: 3, name: 'Nobody', view: null },
    { clientId: 4, id: 'c', name: '', view: null },
  ]
  it('lists only people with an id and a name, and titles each entry', () => {
    expect(presenceOthers(peers).map((p) => p.clientId)).toEqual([1, 2])
    expect(followTitle(peers[0]!, null)).toEqual({ title: "Follow Ann's view", disabled: false })
    expect(followTitle(peers[0]!, 1)).toEqual({ title: 'Stop following Ann', disabled: false })
    expect(followTitle(peers[1]!, null)).toEqual({ title: 'You cannot follow Bo. Their device runs an older version of Tavrin.', disabled: true })
  })
})

describe('host addresses', () => {
  it.each([
    [['169.254.3.4', '192.168.1.20'], 'h', 'http://192.168.1.20:3883', ['http://tavrin.local:3883', 'http://169.254.3.4:3883', 'http://192.168.1.20:3883']],
    [['172.15.0.2', '172.20.0.9'], 'h', 'http://172.20.0.9:3883', ['http://tavrin.local:3883', 'http://172.15.0.2:3883', 'http://172.20.0.9:3883']],
    [['172.32.0.2', '10.0.0.7'], 'h', 'http://10.0.0.7:3883', ['http://tavrin.local:3883', 'http://172.32.0.2:3883', 'http://10.0.0.7:3883']],
    [['169.254.3.4'], 'h', 'http://169.254.3.4:3883', ['http://tavrin.local:3883', 'http://169.254.3.4:3883']],
    [[], 'board.example', 'http://board.example:3883', ['http://board.example:3883']],
    [[], 'localhost', null, ['http://localhost:3883']],
    [[], '', null, ['http://localhost:3883']],
  ] as [string[], string, string | null, string[]][])('%j on page host %j', (localIps, pageHost, qr, links) => {
    const session = { localIps, httpPort: 3883 }
    expect(qrTarget(session, pageHost)).toBe(qr)
    expect(hostLinkAddresses(session, pageHost)).toEqual(links)
  })
  it.each([
    [{ kind: 'wifi', ssid: 'Hall' }, 'Wi-Fi: Hall'], [{ kind: 'wifi', ssid: null }, 'Wi-Fi'], [{ kind: 'lan', ssid: null }, 'Wired network'], [null, 'Wired network'],
  ] as const)('network %j reads %j', (n, text) => { expect(networkText(n)).toBe(text) })
})
