// Other hosts the desktop found on the network, as the cabinet's banner shows them.
import { invokeCommand, isDesktop } from '../platform'

export interface DiscoveredHost { name: string; fullName: string; ips: string[]; port: number; wsPort: number | null; version: string | null }

export const visibleHosts = (hosts: DiscoveredHost[]) => hosts.filter((h) => (h.ips ?? []).some((ip) => ip !== ''))

/** The plain HTTP address of a host's first non-empty address, or none. */
export function hostAddress(host: DiscoveredHost): string | null {
  const ip = (host.ips ?? []).find((a) => a !== '')
  if (!ip) return null
  return `http://${ip.includes(':') ? `[${ip}]` : ip}:${host.port}`
}

/** In the desktop window only; a failure counts as no host. */
export async function discoverHosts(): Promise<DiscoveredHost[]> {
  if (!isDesktop()) return []
  try {
    return (await invokeCommand<DiscoveredHost[]>('discover_hosts', {})) ?? []
  } catch (failure) {
    console.warn('Host discovery failed:', failure)
    return []
  }
}
