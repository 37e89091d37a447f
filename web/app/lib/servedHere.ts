import type { OfficeServedHere } from './session'

export interface ServedHereText { title: string; officeName: string; url: string | null; detail: string | null; versionNote: string | null }

export function servedHereText(a: OfficeServedHere): ServedHereText {
  const server = a.holderKind === 'server'
  const port = a.httpPort !== null && a.httpPort !== undefined ? ` on port ${a.httpPort}` : ''
  const lastPart = a.path.split(/[/\\]/).filter((p) => p !== '').at(-1)
  return {
    title: server ? 'This office is open in Tavrin Server on this computer.' : 'This office is open in another Tavrin on this computer.',
    officeName: a.officeName || lastPart || a.path,
    url: a.url,
    detail: server
      ? (a.url ? null : `Tavrin Server has it open (process ${a.pid}) and does not answer${port}. Check the service, or open another office.`)
      : `Process ${a.pid} has it open. Quit that Tavrin, or open another office.`,
    versionNote: server && a.holderVersion !== a.appVersion ? `Tavrin Server is version ${a.holderVersion}. This app is version ${a.appVersion}.` : null,
  }
}
