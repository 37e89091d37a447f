/**
 * The address a page loads for a stored media path. Only the host's media routes and in-page data are ever
 * loaded, whatever a record holds; `base` is the host's HTTP address inside the desktop window, else "".
 */
export function mediaAddress(path: string, base = ''): string {
  if (path === '') return ''
  if (path.startsWith('data:') || path.startsWith('blob:')) return path
  if (!path.startsWith('/media/')) return ''
  const p = path.startsWith('/media/index/') ? `${path}${path.includes('?') ? '&' : '?'}v=2` : path
  return `${base}${p}`
}
