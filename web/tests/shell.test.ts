import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { servedHereText } from '../app/lib/servedHere'
import { formatUuid, installUuidFallback } from '../app/lib/uuid'
import { desktopPlatform, isDesktop, pickDirectory } from '../app/lib/platform'
import { useWindowChrome } from '../app/stores/windowChrome'
import { fakeShell, installShell, installWindow, removeWindow } from './support'
import type { OfficeServedHere } from '../app/lib/session'

const served = (over: Partial<OfficeServedHere>): OfficeServedHere => ({
  path: '/srv/offices/Tenants/', officeName: null, holderKind: 'server', pid: 77, holderVersion: '1.7.1', appVersion: '1.7.1', httpPort: null, url: null, ...over,
})

describe('served-here texts', () => {
  it.each([
    ['a silent server on a port', served({ httpPort: 3883 }), {
      title: 'This office is open in Tavrin Server on this computer.', officeName: 'Tenants',
      detail: 'Tavrin Server has it open (process 77) and does not answer on port 3883. Check the service, or open another office.', versionNote: null }],
    ['a silent server without a port', served({}), { detail: 'Tavrin Server has it open (process 77) and does not answer. Check the service, or open another office.' }],
    ['a server that answers', served({ url: 'http://127.0.0.1:3883', officeName: 'Union', holderVersion: '1.6.0' }), {
      officeName: 'Union', detail: null, url: 'http://127.0.0.1:3883', versionNote: 'Tavrin Server is version 1.6.0. This app is version 1.7.1.' }],
    ['another desktop app', served({ holderKind: 'desktop', path: 'C:\\Users\\a\\Office', holderVersion: '1.0.0' }), {
      title: 'This office is open in another Tavrin on this computer.', officeName: 'Office',
      detail: 'Process 77 has it open. Quit that Tavrin, or open another office.', versionNote: null }],
    ['a path of separators only', served({ path: '///' }), { officeName: '///' }],
  ])('%s', (_n, answer, expected) => {
    expect(servedHereText(answer)).toMatchObject(expected)
  })
})

describe('uuid fallback', () => {
  it('sets the version and variant bits and groups 8-4-4-4-12', () => {
    expect(formatUuid(new Uint8Array(16).fill(255))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff')
    expect(formatUuid(new Uint8Array(16))).toBe('00000000-0000-4000-8000-000000000000')
  })
  it('is installed only where the browser has none', () => {
    const original = globalThis.crypto.randomUUID
    installUuidFallback()
    expect(globalThis.crypto.randomUUID).toBe(original)
  })
})

describe('platform', () => {
  afterEach(() => { removeWindow(); vi.unstubAllGlobals() })
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit', 'linux'],
  ])('inside the desktop window %s is %s', (ua, platform) => {
    vi.stubGlobal('navigator', { userAgent: ua })
    installShell(fakeShell({}))
    expect(isDesktop()).toBe(true)
    expect(desktopPlatform()).toBe(platform)
  })
  it('knows no platform in a browser', () => {
    installWindow()
    expect(isDesktop()).toBe(false)
    expect(desktopPlatform()).toBeNull()
  })
  it('takes the first path of a dialog that answers with a list', async () => {
    const shell = fakeShell({})
    shell.openDialog = async () => ['/a', '/b']
    installShell(shell)
    expect(await pickDirectory('Locate an office')).toBe('/a')
    shell.openDialog = async () => []
    expect(await pickDirectory('Locate an office')).toBeNull()
  })
})

describe('windowChrome', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => { removeWindow(); vi.unstubAllGlobals() })

  it('draws a Linux strip, none in full screen, and follows resizes', async () => {
    vi.stubGlobal('navigator', { userAgent: 'X11; Linux' })
    let full = false
    let resized: () => void = () => {}
    const shell = fakeShell({})
    shell.window = () => ({
      minimize: async () => {}, toggleMaximize: async () => {}, close: async () => {},
      isFullscreen: async () => full, isMaximized: async () => false, onResized: (h) => { resized = h; return () => {} },
    })
    installShell(shell)
    const chrome = useWindowChrome()
    await chrome.start()
    expect(chrome.mode).toBe('linux')
    full = true
    resized()
    await vi.waitFor(() => expect(chrome.mode).toBeNull())
  })

  it('draws nothing in a browser or on Windows', async () => {
    installWindow()
    const chrome = useWindowChrome()
    await chrome.start()
    expect(chrome.mode).toBeNull()
  })
})
