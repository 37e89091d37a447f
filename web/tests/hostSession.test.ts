import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { apiBaseUrl, sessionTiming, sessionWsUrl, useHostSession } from '../app/stores/hostSession'
import { officeNavigation, useOffice } from '../app/stores/office'
import { currentOfficeId, setCurrentOffice } from '../app/lib/officeStorage'
import { officeCommands } from '../app/lib/session'
import { fakeShell, installShell, installWindow, removeWindow } from './support'

const session = (over: Record<string, unknown> = {}) => ({
  wsUrl: 'ws://host:8080', wsPort: 8080, httpPort: 3883, persistenceDegraded: false, network: { kind: 'lan', ssid: null },
  localIps: ['192.0.2.5'], officeId: 'off1', officeName: 'Tenants', officeShade: 'moss', officeCabinet: null, extra: 1, ...over,
})
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } })

let fetchMock: ReturnType<typeof vi.fn>
beforeEach(() => {
  setActivePinia(createPinia())
  installWindow()
  setCurrentOffice(null)
  sessionTiming.sleep = async () => {}
  fetchMock = vi.fn()
  vi.stubGlobal('fetch', fetchMock)
  vi.stubGlobal('location', { protocol: 'http:', hostname: 'host.lan', assign: vi.fn() })
  vi.stubGlobal('caches', { delete: vi.fn(async () => true) })
})
afterEach(() => { vi.unstubAllGlobals(); removeWindow(); setCurrentOffice(null) })

describe('hostSession in a browser', () => {
  it('loads, normalises and scopes storage to the office', async () => {
    fetchMock.mockResolvedValue(json(session({ persistenceDegraded: 'yes', network: undefined, officeShade: undefined })))
    const store = useHostSession()
    const [a, b] = [store.load(), store.load()]
    await Promise.all([a, b])
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(fetchMock.mock.calls[0]![0]).toBe('/api/session')
    expect(store.isReady).toBe(true)
    expect(store.session).toMatchObject({ persistenceDegraded: false, network: null, officeShade: null, extra: 1 })
    expect(currentOfficeId()).toBe('off1')
    expect(await apiBaseUrl()).toBe('http://host.lan:3883')
    expect(await sessionWsUrl()).toBe('ws://host:8080')
  })

  it('fails after 20 attempts with the last failure text; apiBaseUrl fails alike, the WebSocket address is none', async () => {
    fetchMock.mockImplementation(async () => json({}, 503))
    const store = useHostSession()
    await expect(store.load()).rejects.toThrow('The host answered with an error (503).')
    expect(fetchMock).toHaveBeenCalledTimes(20)
    expect(store.status).toBe('error')
    expect(store.error).toBe('The host answered with an error (503).')
    await expect(apiBaseUrl()).rejects.toThrow('The host answered with an error (503).')
    expect(await sessionWsUrl()).toBeNull()
  })

  it('reports "Host HTTP server not ready" for a port of 0', async () => {
    fetchMock.mockResolvedValue(json(session({ httpPort: 0 })))
    await expect(apiBaseUrl()).rejects.toThrow('Host HTTP server not ready')
  })

  it.each([
    ['keeps the old name when the answer has none; clears the shade', session({ officeName: undefined, officeShade: undefined, persistenceDegraded: true }),
      true, { officeName: 'Tenants', officeShade: null, persistenceDegraded: true, wsUrl: 'ws://host:8080' }, false],
    ['another office closes the page and keeps the session', session({ officeId: 'off2', officeName: 'Other' }),
      true, { officeName: 'Tenants', officeId: 'off1' }, true],
  ])('health: %s', async (_n, health, reachable, expected, closed) => {
    fetchMock.mockResolvedValueOnce(json(session()))
    const store = useHostSession()
    await store.load()
    fetchMock.mockResolvedValueOnce(json(health))
    expect(await store.refreshHealth()).toBe(reachable)
    expect(store.session).toMatchObject(expected)
    expect(store.officeClosed).toBe(closed)
    expect((globalThis as unknown as { caches: { delete: ReturnType<typeof vi.fn> } }).caches.delete).toHaveBeenCalledTimes(closed ? 1 : 0)
    expect(currentOfficeId()).toBe('off1')
  })

  it('health is unreachable in a browser when the probe fails, reachable without a session', async () => {
    const store = useHostSession()
    expect(await store.refreshHealth()).toBe(true)
    fetchMock.mockResolvedValueOnce(json(session()))
    await store.load()
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    expect(await store.refreshHealth()).toBe(false)
  })

  it('ignores the served-here event once a session is loaded', async () => {
    fetchMock.mockResolvedValueOnce(json(session()))
    const store = useHostSession()
    await store.load()
    store.noteServedHere({ path: '/x', officeName: null, holderKind: 'server', pid: 1, holderVersion: '1', appVersion: '1', httpPort: null, url: null })
    expect(store.servedHere).toBeNull()
  })

  it('refuses office commands in a browser without sending anything', async () => {
    await expect(officeCommands.list()).rejects.toThrow('Choose offices in the desktop app on the host.')
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

describe('hostSession in the desktop window', () => {
  it('stops retrying at once when another process serves the office', async () => {
    const served = { state: 'servedHere', path: '/srv/office', officeName: 'Tenants', holderKind: 'server', pid: 42, holderVersion: '1.7.0', appVersion: '1.7.1', httpPort: 3883, url: null }
    const shell = fakeShell({
      get_host_session: () => { throw new Error('The host has not started yet.') },
      office_status: () => served,
    })
    installShell(shell)
    const store = useHostSession()
    await expect(store.load()).rejects.toThrow('This office is open in another Tavrin on this computer.')
    expect(shell.calls).toEqual(['get_host_session', 'office_status'])
    expect(store.servedHere).toEqual(served)
    expect(store.error).toBe('This office is open in another Tavrin on this computer.')
  })

  it('waits through 60 attempts for its host and keeps the command text', async () => {
    const shell = fakeShell({
      get_host_session: () => { throw new Error('The host has not started yet.') },
      office_status: () => { throw new Error('no') },
    })
    installShell(shell)
    const store = useHostSession()
    await expect(store.load()).rejects.toThrow('The host has not started yet.')
    expect(shell.calls.filter((c) => c === 'get_host_session')).toHaveLength(60)
  })

  it('reads the session through the command and builds loopback API addresses; a failed probe counts as reachable', async () => {
    let up = true
    installShell(fakeShell({ get_host_session: () => { if (!up) throw new Error('down'); return session({ wsUrl: 'ws://127.0.0.1:8080' }) } }))
    const store = useHostSession()
    await store.load()
    expect(await apiBaseUrl()).toBe('http://127.0.0.1:3883')
    up = false
    expect(await store.refreshHealth()).toBe(true)
  })
})

describe('office store', () => {
  it('sends one switch for two quick presses and reloads into the new office', async () => {
    let release!: () => void
    const shell = fakeShell({ switch_office: () => new Promise((r) => { release = () => r({ id: 'b' }) }) })
    installShell(shell)
    const reload = vi.spyOn(officeNavigation, 'reload').mockImplementation(() => {})
    const office = useOffice()
    const first = office.switchTo('b')
    await office.switchTo('b')
    release()
    await first
    expect(shell.calls).toEqual(['switch_office'])
    expect(reload).toHaveBeenCalledTimes(1)
    expect(office.switching).toBe(true)
  })

  it('refreshes the list and shows the failure after a failed switch', async () => {
    const shell = fakeShell({
      switch_office: () => { throw new Error('/mnt/usb/Office is not there. Reconnect the drive it lives on, or locate it again.') },
      list_offices: () => ({ offices: [{ id: 'a', name: 'A' }], openId: 'a' }),
    })
    installShell(shell)
    const office = useOffice()
    await office.switchTo('b')
    expect(shell.calls).toEqual(['switch_office', 'list_offices'])
    expect(office.error).toBe('/mnt/usb/Office is not there. Reconnect the drive it lives on, or locate it again.')
    expect(office.switching).toBe(false)
    expect(office.open?.name).toBe('A')
  })

  it('reloads the session after restyling the open office', async () => {
    const shell = fakeShell({
      set_office_shade: () => null,
      list_offices: () => ({ offices: [], openId: 'off1' }),
      get_host_session: () => session({ officeShade: 'rust' }),
    })
    installShell(shell)
    const office = useOffice()
    await office.setShade('off1', 'rust')
    expect(shell.calls).toEqual(['set_office_shade', 'list_offices', 'get_host_session'])
    expect(useHostSession().officeShade).toBe('rust')
  })
})
