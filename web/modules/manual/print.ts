// Prints the manual's print page to PDF with Debian's chromium, from the built web root. The page is
// served under a name in the reserved ".invalid" domain, so its links to other pages lead nowhere.
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs'
import { extname, join, normalize } from 'node:path'
import { chromium } from 'playwright-core'

const ORIGIN = 'http://print.tavrin.invalid'
const TYPES: Record<string, string> = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.webp': 'image/webp', '.woff2': 'font/woff2', '.png': 'image/png', '.svg': 'image/svg+xml',
}

function fileFor(root: string, pathname: string): string | null {
  const rel = normalize(decodeURIComponent(pathname)).replace(/^(\.\.[/\\])+/, '')
  for (const candidate of [join(root, rel), join(root, rel, 'index.html')]) {
    if (candidate.startsWith(root) && existsSync(candidate) && statSync(candidate).isFile()) return candidate
  }
  return null
}

export async function printManual(root: string, pdfName: string, executablePath = process.env.CHROMIUM ?? '/usr/bin/chromium') {
  const browser = await chromium.launch({ executablePath, args: ['--no-sandbox'] })
  try {
    const context = await browser.newContext({ serviceWorkers: 'block' })
    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url())
      const file = url.origin === ORIGIN ? fileFor(root, url.pathname) : null
      if (!file) { await route.fulfill({ status: 404, body: '' }); return }
      await route.fulfill({ status: 200, body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' })
    })
    const page = await context.newPage()
    const failures: string[] = []
    page.on('pageerror', (e) => failures.push(e.message))
    await page.goto(`${ORIGIN}/manual/print`, { waitUntil: 'networkidle', timeout: 60000 })
    await page.waitForSelector('[data-manual-print-ready]', { timeout: 30000 })
    // Every figure loaded and every face ready before the sheets are set.
    await page.evaluate(async () => {
      for (const img of Array.from(document.images)) { img.loading = 'eager'; await img.decode().catch(() => {}) }
      await document.fonts.ready
    })
    if (failures.length) throw new Error(`the print page failed: ${failures.join('; ')}`)
    mkdirSync(join(root, 'manual'), { recursive: true })
    await page.pdf({ path: join(root, 'manual', pdfName), format: 'Letter', printBackground: true, preferCSSPageSize: true })
  } finally {
    await browser.close()
  }
}
