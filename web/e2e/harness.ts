// The host and browser the browser tests run against. TAVRIN_E2E_SERVE names a `tavrin`
// executable to test the real `serve`; without it a stand-in host with real Yjs rooms is used.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium, type Browser } from 'playwright-core'
import { startFakeHost } from './fakeHost'

export interface HostUnderTest {
  url: string
  officeId: string
  wsPort: number
  real: boolean
  /** The office directory `serve` keeps; null for the stand-in host. */
  officeDir: string | null
  pause(): Promise<void>
  resume(): Promise<void>
  close(): Promise<void>
  /** Only the stand-in host can switch offices while it runs. */
  switchOffice?(id: string, name: string): void
}

export const webRoot = resolve(process.env.TAVRIN_WEB_ROOT ?? join(__dirname, '../.output/public'))
export const screenshotDir = resolve(process.env.TAVRIN_SCREENSHOTS ?? join(tmpdir(), 'tavrin-screenshots'))

async function startServe(exe: string): Promise<HostUnderTest> {
  const office = mkdtempSync(join(tmpdir(), 'tavrin-e2e-office-'))
  let child: ChildProcess | null = null
  let ports = { http: 0, ws: 0 }
  let officeId = ''
  const launch = () => new Promise<void>((ok, fail) => {
    const proc = spawn(exe, ['serve', '--office', office, '--create', '--no-mdns', '--print-ready', '--web-root', webRoot,
      '--http-port', String(ports.http), '--ws-port', String(ports.ws)], { stdio: ['ignore', 'pipe', 'inherit'] })
    child = proc
    proc.once('exit', (code) => fail(new Error(`serve exited with ${code} before it was ready`)))
    createInterface({ input: proc.stdout! }).on('line', (line) => {
      if (!line.startsWith('TAVRIN_HOST_SERVICES_READY ')) return
      const ready = JSON.parse(line.slice('TAVRIN_HOST_SERVICES_READY '.length))
      ports = { http: ready.httpPort, ws: ready.wsPort }
      officeId = ready.officeId
      ok()
    })
  })
  const stop = () => new Promise<void>((ok) => {
    const proc = child
    if (!proc || proc.exitCode !== null) { ok(); return }
    proc.removeAllListeners('exit')
    proc.once('exit', () => ok())
    proc.kill('SIGTERM')
  })
  await launch()
  return {
    get url() { return `http://127.0.0.1:${ports.http}` },
    get officeId() { return officeId },
    get wsPort() { return ports.ws },
    real: true,
    officeDir: office,
    pause: stop,
    resume: launch,
    async close() { await stop(); rmSync(office, { recursive: true, force: true }) },
  }
}

export async function startHost(): Promise<HostUnderTest> {
  if (!existsSync(join(webRoot, '200.html'))) throw new Error(`No built web root at ${webRoot}; run the build first.`)
  const exe = process.env.TAVRIN_E2E_SERVE
  if (exe) return await startServe(exe)
  const fake = await startFakeHost({ webRoot })
  return {
    get url() { return fake.url },
    get officeId() { return fake.officeId },
    get wsPort() { return fake.wsPort },
    real: false,
    officeDir: null,
    pause: () => fake.pause(),
    resume: () => fake.resume(),
    close: () => fake.close(),
    switchOffice: (id, name) => fake.switchOffice(id, name),
  }
}

export async function launchBrowser(): Promise<Browser> {
  mkdirSync(screenshotDir, { recursive: true })
  return await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] })
}
