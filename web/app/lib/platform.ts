// The one seam between the page and the desktop shell. The desktop window defines
// `window.__TAVRIN_SHELL__` before the page's scripts run; a browser has none.
// Tests inject a fake object of the same shape.

export interface DialogFilter { name: string; extensions: string[] }
export interface OpenDialogOptions { title?: string; directory?: boolean; filters?: DialogFilter[]; defaultPath?: string }
export interface SaveDialogOptions { title?: string; filters?: DialogFilter[]; defaultPath?: string }
type Unsubscribe = () => void

export interface ShellWindow {
  minimize(): Promise<void>
  toggleMaximize(): Promise<void>
  close(): Promise<void>
  isFullscreen(): Promise<boolean>
  isMaximized(): Promise<boolean>
  onResized(handler: () => void): Promise<Unsubscribe> | Unsubscribe
}

/** What the desktop shell implements. Every method may be async; failures reject with the command's error text. */
export interface DesktopShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> | Unsubscribe
  openUrl(url: string): Promise<void>
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>
  saveDialog(options: SaveDialogOptions): Promise<string | string[] | null>
  appVersion(): Promise<string>
  window(): ShellWindow
}

export const SHELL_GLOBAL = '__TAVRIN_SHELL__'

function pageWindow(): (Window & Record<string, unknown>) | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as Window & Record<string, unknown>)
}

function shell(): DesktopShell {
  const s = pageWindow()?.[SHELL_GLOBAL] as DesktopShell | undefined
  if (!s) throw new Error('The desktop shell is not available.')
  return s
}

export function isDesktop(): boolean {
  return !!pageWindow()?.[SHELL_GLOBAL]
}

export type DesktopPlatform = 'macos' | 'windows' | 'linux'

export function desktopPlatform(): DesktopPlatform | null {
  if (!isDesktop()) return null
  const ua = globalThis.navigator?.userAgent ?? ''
  if (ua.includes('Mac OS X')) return 'macos'
  if (ua.includes('Windows')) return 'windows'
  return 'linux'
}

function mediaFlag(query: string): () => boolean {
  let list: MediaQueryList | null | undefined
  return () => {
    if (list === undefined) {
      const w = pageWindow()
      list = w && typeof w.matchMedia === 'function' ? w.matchMedia(query) : null
    }
    return list?.matches ?? false
  }
}

export const prefersReducedMotion = mediaFlag('(prefers-reduced-motion: reduce)')
export const isCoarsePointer = mediaFlag('(pointer: coarse)')

export async function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await shell().invoke(command, args)) as T
}

export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  return await shell().listen(event, handler)
}

export async function openExternalUrl(url: string): Promise<void> {
  await shell().openUrl(url)
}

function firstPath(answer: string | string[] | null | undefined): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null
  return answer ?? null
}

export async function pickDirectory(title: string): Promise<string | null> {
  return firstPath(await shell().openDialog({ title, directory: true }))
}

export async function pickFile(options: OpenDialogOptions): Promise<string | null> {
  return firstPath(await shell().openDialog({ ...options, directory: false }))
}

export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  return firstPath(await shell().saveDialog(options))
}

export async function readAppVersion(): Promise<string> {
  return await shell().appVersion()
}

export function currentWindow(): ShellWindow {
  return shell().window()
}
