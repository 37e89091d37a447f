import { SHELL_GLOBAL, type DesktopShell } from '../app/lib/platform'

export class MemoryStorage implements Storage {
  private data = new Map<string, string>()
  failing = false
  get length() { return this.data.size }
  clear() { this.data.clear() }
  getItem(key: string) { if (this.failing) throw new Error('denied'); return this.data.get(key) ?? null }
  key(i: number) { return [...this.data.keys()][i] ?? null }
  removeItem(key: string) { this.data.delete(key) }
  setItem(key: string, value: string) { if (this.failing) throw new Error('quota'); this.data.set(key, value) }
  dump() { return Object.fromEntries(this.data) }
}

type FakeWindow = { localStorage: MemoryStorage; [key: string]: unknown }

/** A page-like global for modules that look at window; returns it for the test to shape. */
export function installWindow(): FakeWindow {
  const w: FakeWindow = { localStorage: new MemoryStorage() }
  ;(globalThis as Record<string, unknown>).window = w
  return w
}

export function removeWindow() {
  delete (globalThis as Record<string, unknown>).window
}

export function fakeShell(commands: Record<string, (args: Record<string, unknown>) => unknown>): DesktopShell & { calls: string[] } {
  const calls: string[] = []
  const nope = () => { throw new Error('not in this fake') }
  return {
    calls,
    async invoke(command, args) {
      calls.push(command)
      const handler = commands[command]
      if (!handler) throw new Error(`unknown command ${command}`)
      return await handler(args)
    },
    listen: () => () => {},
    openUrl: async () => {},
    openDialog: async () => null,
    saveDialog: async () => null,
    appVersion: async () => '1.7.1',
    window: nope,
  }
}

export function installShell(shell: DesktopShell) {
  const w = ((globalThis as Record<string, unknown>).window ?? installWindow()) as FakeWindow
  w[SHELL_GLOBAL] = shell
  return w
}

export const noSleep = async () => {}
