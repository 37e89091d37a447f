// What the board's chrome shows, decided from plain facts: the connection chip's state, the toolbar's status line,
// the people one may follow, and the addresses under which other devices reach the host.
import type { NetworkState } from '../docSession'
import type { HostSession } from '../session'

export type RuntimeState = 'starting' | 'connecting' | 'disconnected' | 'connected' | 'synced' | 'degraded' | 'board-error' | 'error'

export function runtimeState(status: string, network: NetworkState, persistenceDegraded: boolean): RuntimeState {
  if (status === 'error') return 'error'
  if (status === 'idle' || status === 'starting') return 'starting'
  if (network.boardOpenFailed) return 'board-error'
  if (network.lost) return 'disconnected'
  if (persistenceDegraded) return 'degraded'
  if (network.status === 'connected') return network.synced ? 'synced' : 'connected'
  return 'connecting'
}

export const RUNTIME_TEXT: Record<RuntimeState, { label: string; tooltip?: string }> = {
  starting: { label: 'Starting…' },
  connecting: { label: 'Connecting…' },
  disconnected: { label: 'Disconnected' },
  connected: { label: 'Connected' },
  synced: { label: 'Synced' },
  degraded: {
    label: 'Not saving to disk',
    tooltip: 'The host cannot write to its disk and keeps every edit in memory. If the host stops before it can write again, it loses those edits. Free space on the host. Manual 9.7.',
  },
  'board-error': {
    label: 'Cannot open board',
    tooltip: 'The host cannot open this board\'s database. Usually another copy of Tavrin on the host has it open. Close every other copy there. This device keeps trying and opens the board when it can. Manual 9.6.',
  },
  error: { label: 'Error' },
}

export function runtimeText(state: RuntimeState, error: string | null): { label: string; tooltip: string } {
  const t = RUNTIME_TEXT[state]
  return { label: t.label, tooltip: state === 'error' ? error || t.label : t.tooltip ?? t.label }
}

export interface StatusFacts {
  transitError: string | null
  moveError: string | null
  filing: { count: number; name: string } | null
  placing: string | null
  drawing: boolean
  selected: number
  coarse: boolean
}

/** The toolbar's status line: what the board expects next. */
export function statusLine(f: StatusFacts): { text: string; tooltip: string } {
  const click = f.coarse ? 'Tap' : 'Click'
  if (f.transitError) return { text: f.transitError, tooltip: 'Tavrin placed nothing on the board.' }
  if (f.moveError) return { text: f.moveError, tooltip: 'The records are on this board as they were.' }
  if (f.filing) return { text: `Filing ${f.filing.count} records in ${f.filing.name}`, tooltip: 'The host saves the new case file first. Tavrin takes the records off this board after that.' }
  if (f.placing) return { text: `${click} the cork to place the ${f.placing}`, tooltip: 'Press [ESC] to cancel.' }
  if (f.drawing) return { text: `${click} a pin to connect, or empty cork to pin a new record`, tooltip: 'The thread follows the pointer until you tie it off.' }
  if (f.selected > 0) return { text: `${f.selected} selected`, tooltip: 'Click the delete button to take the selected records off the board.' }
  return { text: 'Ready', tooltip: 'No record is selected. Click one to select it.' }
}

export interface Person { clientId: number; id?: string; name?: string; color?: string; view: unknown }

/** The people the presence chip lists: remote users with both an id and a name. */
export const presenceOthers = <P extends Person>(peers: readonly P[]) => peers.filter((p) => !!p.id && !!p.name)

export function followTitle(p: Person, following: number | null): { title: string; disabled: boolean } {
  if (!p.view) return { title: `You cannot follow ${p.name}. Their device runs an older version of Tavrin.`, disabled: true }
  return { title: following === p.clientId ? `Stop following ${p.name}` : `Follow ${p.name}'s view`, disabled: false }
}

/** The name under which the host announces itself on the network. */
export const ANNOUNCED_HOST = 'tavrin.local'

const isPrivate = (ip: string) => {
  if (ip.startsWith('10.') || ip.startsWith('192.168.')) return true
  const m = /^172\.(\d+)\./.exec(ip)
  return !!m && Number(m[1]) >= 16 && Number(m[1]) <= 31
}
const httpAddress = (host: string, port: number) => `http://${host.includes(':') ? `[${host}]` : host}:${port}`

/** The join address the QR code carries; null when only this device's own name would do. */
export function qrTarget(session: Pick<HostSession, 'localIps' | 'httpPort'>, pageHost: string): string | null {
  const ips = session.localIps
  if (ips.length) return httpAddress(ips.find(isPrivate) ?? ips[0]!, session.httpPort)
  if (!pageHost || pageHost === 'localhost') return null
  return httpAddress(pageHost, session.httpPort)
}

/** Every address another device may open: the announced name first, then each local address. */
export function hostLinkAddresses(session: Pick<HostSession, 'localIps' | 'httpPort'>, pageHost: string): string[] {
  const ips = session.localIps
  if (ips.length) return [ANNOUNCED_HOST, ...ips].map((h) => httpAddress(h, session.httpPort))
  return [httpAddress(pageHost || 'localhost', session.httpPort)]
}

export function networkText(network: HostSession['network']): string {
  if (network?.kind === 'wifi') return network.ssid ? `Wi-Fi: ${network.ssid}` : 'Wi-Fi'
  return 'Wired network'
}
