import { errorText } from './errors'
import { invokeCommand, isDesktop } from './platform'

export interface HostNetwork { kind: 'wifi' | 'lan'; ssid: string | null }

export interface HostSession {
  wsUrl: string
  wsPort: number
  httpPort: number
  persistenceDegraded: boolean
  network: HostNetwork | null
  localIps: string[]
  officeId: string
  officeName: string
  officeShade: string | null
  officeCabinet: string | null
  [key: string]: unknown
}

export interface OfficeServedHere {
  path: string
  officeName: string | null
  holderKind: 'server' | 'desktop'
  pid: number
  holderVersion: string
  appVersion: string
  httpPort: number | null
  url: string | null
}

export type OfficeStatus =
  | { state: 'open'; id: string; name: string; path: string }
  | ({ state: 'servedHere' } & OfficeServedHere)
  | { state: 'none' }

export const TEXT = {
  notStarted: 'The host has not started yet.',
  noAnswer: 'The host did not answer.',
  answeredError: (status: number) => `The host answered with an error (${status}).`,
  servedHere: 'This office is open in another Tavrin on this computer.',
  browserOffices: 'Choose offices in the desktop app on the host.',
  httpNotReady: 'Host HTTP server not ready',
} as const

export class ServedHereError extends Error {
  constructor(readonly served: OfficeStatus & { state: 'servedHere' }) {
    super(TEXT.servedHere)
    this.name = 'ServedHereError'
  }
}

/** Keys other than the known ones stay as they came. */
export function normalizeSession(answer: Record<string, unknown>): HostSession {
  return {
    ...answer,
    persistenceDegraded: answer.persistenceDegraded === true,
    network: (answer.network as HostNetwork | undefined) ?? null,
    officeShade: (answer.officeShade as string | undefined) ?? null,
    officeCabinet: (answer.officeCabinet as string | undefined) ?? null,
  } as HostSession
}

export type Fetch = typeof fetch

export async function readHostSession(timeoutMs = 10000, fetchImpl: Fetch = globalThis.fetch): Promise<Record<string, unknown>> {
  if (isDesktop()) return await invokeCommand<Record<string, unknown>>('get_host_session', {})
  const response = await fetchImpl('/api/session', { signal: AbortSignal.timeout(timeoutMs), cache: 'no-store' })
  if (!response.ok) throw new Error(TEXT.answeredError(response.status))
  return (await response.json()) as Record<string, unknown>
}

function desktopOnly<A extends unknown[]>(command: string, args: (...a: A) => Record<string, unknown>) {
  return async (...a: A): Promise<unknown> => {
    if (!isDesktop()) throw new Error(TEXT.browserOffices)
    return await invokeCommand(command, args(...a))
  }
}

export const officeCommands = {
  list: desktopOnly('list_offices', () => ({})),
  status: desktopOnly('office_status', () => ({})),
  switchTo: desktopOnly('switch_office', (id: string) => ({ id })),
  openAt: desktopOnly('open_office_at', (path: string) => ({ path })),
  create: desktopOnly('create_office', (parentDir: string, name: string) => ({ parentDir, name })),
  inspect: desktopOnly('inspect_office_location', (parentDir: string, name: string) => ({ parentDir, name })),
  rename: desktopOnly('rename_office', (id: string, name: string) => ({ id, name })),
  setShade: desktopOnly('set_office_shade', (id: string, shade: string | null) => ({ id, shade })),
  setCabinet: desktopOnly('set_office_cabinet', (id: string, cabinet: string | null) => ({ id, cabinet })),
  forget: desktopOnly('forget_office', (id: string) => ({ id })),
}

export async function deleteMediaCache(): Promise<void> {
  try {
    if (typeof caches !== 'undefined') await caches.delete('tavrin-media')
  } catch {
    // a browser without caches, or one that refuses: nothing to clear
  }
}

export { errorText }
