// A desktop shell in the page: the commands a test names answer from its table, the session comes from the
// host the page was loaded from, and every call is kept in window.__shellCalls for the test to read.
import type { BrowserContext } from 'playwright-core'

export interface FakeShellSetup {
  /** Answers by command name; a text value starting "!" fails with the rest as the error text;
   *  { sequence: [...] } answers its items in turn, the last one from then on. */
  answers: Record<string, unknown>
  /** Paths the folder dialog gives, one per opening; none left answers a cancelled dialog. */
  dialogs?: string[]
  version?: string
}

export async function installFakeShell(context: BrowserContext, setup: FakeShellSetup) {
  await context.addInitScript((s: FakeShellSetup) => {
    const w = window as unknown as Record<string, unknown>
    const calls: { command: string; args: Record<string, unknown> }[] = []
    const dialogs = [...(s.dialogs ?? [])]
    const shades: Record<string, string | null> = {}
    w.__shellCalls = calls
    const win = { minimize: async () => {}, toggleMaximize: async () => {}, close: async () => {}, isFullscreen: async () => true, isMaximized: async () => false, onResized: () => () => {} }
    w.__TAVRIN_SHELL__ = {
      async invoke(command: string, args: Record<string, unknown>) {
        calls.push({ command, args })
        if (command === 'set_office_shade') shades[String(args.id)] = (args.shade as string | null) ?? null
        if (command === 'get_host_session') {
          const session = await (await fetch('/api/session')).json()
          const shade = shades[session.officeId]
          return { ...session, wsUrl: `ws://127.0.0.1:${session.wsPort}`, officeShade: shade === undefined ? session.officeShade : shade, officePath: '/srv/office' }
        }
        if (command === 'office_status') return { state: 'none' }
        let answer = s.answers[command]
        const seq = (answer as { sequence?: unknown[] } | undefined)?.sequence
        if (Array.isArray(seq)) answer = seq.length > 1 ? seq.shift() : seq[0]
        if (typeof answer === 'string' && answer.startsWith('!')) throw answer.slice(1)
        if (answer === undefined) throw `no ${command} in this shell`
        return answer === null ? null : JSON.parse(JSON.stringify(answer))
      },
      listen: () => () => {},
      openUrl: async (url: string) => { calls.push({ command: 'openUrl', args: { url } }) },
      openDialog: async (options: Record<string, unknown>) => { calls.push({ command: 'openDialog', args: options }); return dialogs.shift() ?? null },
      saveDialog: async () => null,
      appVersion: async () => s.version ?? '1.7.1',
      window: () => win,
    }
  }, setup)
}

export const shellCalls = (page: { evaluate<T>(fn: () => T): Promise<T> }) =>
  page.evaluate(() => (window as unknown as { __shellCalls: { command: string; args: Record<string, unknown> }[] }).__shellCalls)
