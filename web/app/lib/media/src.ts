import { mediaAddress } from '../mediaPaths'
import { isDesktop } from '../platform'
import { apiBaseUrl } from '../../stores/hostSession'

/**
 * The address to load for a media path. A browser loads the host's routes from the page's own origin; the
 * desktop window loads them from the host's HTTP port, and nothing until that port is known.
 */
export async function mediaSrc(path: string): Promise<string> {
  if (!(isDesktop() && path.startsWith('/media/'))) return mediaAddress(path)
  let base: string
  try { base = await apiBaseUrl() } catch { return '' }
  return mediaAddress(path, base)
}
