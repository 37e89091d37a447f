// The built web root against the layout it must have: pages and shells, manifests, worker and its
// precache list, the manual's figures and PDF, and each page's policy against the page in a browser.
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { extname, join, relative } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchBrowser, webRoot } from './harness'
import { roomRoutes } from '../routes'
import { buildManual } from '../modules/manual/pipeline'
import { drawableBy, manualFaceFiles } from '../modules/manual/typeface'
import { inlineScripts, pagePolicies, sourceHash } from '../../tools/web/page-policy.mjs'

const { manual } = buildManual({
  dir: join(__dirname, '../content/manual'),
  version: readFileSync(join(__dirname, '../../VERSION'), 'utf8').trim(),
  drawable: drawableBy(manualFaceFiles(join(__dirname, '..'))),
  figureBase: '/_nuxt/manual/',
})
const manualRoutes = ['/manual', '/manual/print', ...manual.pages.map((p) => `/manual/${p.slug}`)]
const routes = [...roomRoutes, ...manualRoutes]
const pageFile = (route: string) => route === '/' ? 'index.html' : `${route.slice(1)}/index.html`
const payloadFile = (route: string) => route === '/' ? '_payload.json' : `${route.slice(1)}/_payload.json`
const read = (rel: string) => readFileSync(join(webRoot, rel))
const text = (rel: string) => read(rel).toString('utf8')
const json = (rel: string) => JSON.parse(text(rel))

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => statSync(join(dir, n)).isDirectory() ? walk(join(dir, n)) : [relative(webRoot, join(dir, n))])
}
const files = walk(webRoot)

function titleOf(route: string): string {
  if (route === '/manual') return 'TV-1 TABLE OF CONTENTS'
  if (route === '/manual/print') return 'TV-1 Print copy'
  const page = manual.pages.find((p) => `/manual/${p.slug}` === route)
  if (page) return `TV-1 ${page.title}`
  return route === '/cards' ? 'The index' : 'Tavrin'
}

describe('the built web root', () => {
  it('has every route prerendered into a page of its own, with its payload and title', () => {
    for (const route of routes) {
      expect(files, route).toContain(pageFile(route))
      expect(files, route).toContain(payloadFile(route))
      const html = text(pageFile(route))
      expect(html, route).toContain(`<title>${titleOf(route).replace(/'/g, '&#39;')}</title>`)
      expect(html, route).toContain('data-ssr="true"')
      expect(html, route).toContain('<meta name="description" content="Boards, case files and an index for a group that organizes on its own local network">')
      expect(html, route).toMatch(/<link rel="preload" as="fetch" [^>]*href="[^"]*_payload\.json\?[0-9a-f-]{36}"/)
      expect(html, route).toContain('<script type="importmap">')
      expect(html, route).toMatch(/<link rel="prefetch" as="script"[^>]*href="\/_nuxt\/[^"]+\.js"/)
    }
    const meta = json('_nuxt/builds/latest.json')
    expect(Object.keys(meta).sort()).toEqual(['id', 'timestamp'])
    const full = json(`_nuxt/builds/meta/${meta.id}.json`)
    expect(full.id).toBe(meta.id)
    expect([...full.prerendered].sort()).toEqual([...routes].sort())
    // A board has no page of its own: it starts from the shell.
    expect(files.some((f) => f.startsWith('board/') && f.endsWith('.html'))).toBe(false)
  })

  it('has the bare shells, the heads every page shares, manifests, robots, icons, textures and faces', () => {
    for (const shell of ['200.html', '404.html']) {
      const html = text(shell)
      expect(html).toContain('data-ssr="false"')
      expect(html).toContain('<title>Tavrin</title>')
      expect(html).toContain('<div id="__nuxt"></div><div id="teleports"></div>')
      expect(html).toContain('<meta name="description" content="A desktop board for grassroots organizing. It runs on your own machine, works over the local network with no internet at all, and anyone in the room joins from a browser.">')
    }
    const strip = (s: string) => s.replace(/"prerenderedAt":\d+|,\d{13}(?=[,\]])/g, '')
    expect(strip(text('200.html'))).toBe(strip(text('404.html')))
    for (const route of [...routes, '/200']) {
      const html = text(route === '/200' ? '200.html' : pageFile(route))
      for (const part of ['<meta charset="utf-8">', 'content="width=device-width, initial-scale=1, maximum-scale=1, viewport-fit=cover"',
        '<meta name="theme-color" content="#0b0f14">', '<meta name="mobile-web-app-capable" content="yes">',
        '<meta name="apple-mobile-web-app-status-bar-style" content="black-translucent">', '<link rel="manifest" href="/manifest.webmanifest">',
        'href="/favicon.ico"', 'href="/favicon-32x32.png"', 'href="/android-chrome-192x192.png"', 'href="/android-chrome-512x512.png"', 'href="/apple-touch-icon.png"',
        '<link rel="stylesheet" href="/_nuxt/entry.']) {
        expect(html, `${route}: ${part}`).toContain(part)
      }
    }
    const manifest = json('manifest.webmanifest')
    expect(manifest).toMatchObject({ name: 'Tavrin', short_name: 'Tavrin', start_url: '/', display: 'standalone', scope: '/', lang: 'en', theme_color: '#0b0f14', background_color: '#0b0f14' })
    expect(manifest.icons.map((i: { purpose?: string }) => i.purpose ?? null)).toEqual([null, 'any maskable'])
    expect(json('site.webmanifest').icons.every((i: { purpose?: string }) => !i.purpose)).toBe(true)
    expect(text('robots.txt').trim().split('\n')).toEqual(['User-Agent: *', 'Disallow:'])
    for (const f of ['favicon.ico', 'favicon-32x32.png', 'apple-touch-icon.png', 'android-chrome-192x192.png', 'android-chrome-512x512.png']) expect(files).toContain(f)
    expect(files.filter((f) => f.startsWith('board/')).sort()).toEqual(['grain', 'grain_soft', 'paper', 'pin', 'top_highlight', 'veneer', 'veneer_mask', 'veneer_spotlight'].map((t) => `board/${t}.webp`))
    for (const face of ['caveat', 'courier-prime']) expect(files).toContain(`assets/fonts/${face}/LICENSE.txt`)
  })

  it('carries every manual figure under its hashed name and the PDF', () => {
    const figures = new Set(manual.pages.flatMap((p) => [...p.html.matchAll(/src="\/(_nuxt\/manual\/fig-[^"]+\.webp)"/g)].map((m) => m[1]!)))
    expect(figures.size).toBe(manual.pages.flatMap((p) => p.figures).length)
    for (const f of figures) expect(files).toContain(f)
    expect(files).toContain(`manual/${manual.pdf}`)
  })

  it('has a worker whose precache list is the client\'s own files under their page addresses', () => {
    expect(files).toContain('sw.js')
    expect(files.filter((f) => /^workbox-[0-9a-f]+\.js$/.test(f))).toHaveLength(1)
    const sw = text('sw.js')
    const list = JSON.parse(/precacheAndRoute\((\[.*?\])/s.exec(sw)![1]!.replace(/(\w+):/g, '"$1":')) as { url: string, revision: string | null }[]
    const address = (f: string) => f === 'index.html' ? '/' : f === '200.html' ? '200' : f.replace(/\/index\.html$/, '')
    const wanted = [
      ...routes.map((r) => address(pageFile(r))), '200', ...routes.map(payloadFile),
      ...files.filter((f) => /^_nuxt\/[^/]+\.(js|css)$/.test(f)), ...files.filter((f) => f.startsWith('board/')),
      ...files.filter((f) => f.startsWith('assets/fonts/') && f.endsWith('.woff2')), ...files.filter((f) => f.startsWith('_nuxt/builds/')),
      'favicon.ico', 'favicon-32x32.png', 'apple-touch-icon.png', 'android-chrome-512x512.png', 'android-chrome-192x192.png', 'manifest.webmanifest',
    ]
    expect(list.map((e) => e.url).sort()).toEqual([...new Set(wanted)].sort())
    for (const e of list) {
      const file = e.url === '/' ? 'index.html' : e.url === '200' ? '200.html' : existsSync(join(webRoot, e.url, 'index.html')) ? `${e.url}/index.html` : e.url
      const hashed = /^_nuxt\/(?!builds\/latest\.json)/.test(e.url)
      if (hashed) expect(e.revision ?? null, e.url).toBeNull()
      else expect(e.revision, e.url).toBe(createHash('md5').update(read(file)).digest('hex'))
    }
    // The runtime routes in the order they are tried.
    const order = ['NavigationRoute', '"/media/folders/"', '"/api/"', '"/manual/fig-"'].map((s) => sw.indexOf(s))
    expect(order.every((at, i) => at > 0 && (i === 0 || at > order[i - 1]!))).toBe(true)
    expect(sw).toContain('createHandlerBoundToURL("/200")')
    // A new worker waits for the old one's pages to close, unless told "SKIP_WAITING"; it claims nothing.
    expect(sw).toMatch(/"SKIP_WAITING"===\w+\.data\.type&&self\.skipWaiting\(\)/)
    expect(sw).not.toContain('clientsClaim()')
    expect(sw).toContain('cleanupOutdatedCaches()')
    expect(sw).toMatch(/cacheName:"tavrin-media".*maxEntries:500/s)
    expect(sw).toMatch(/cacheName:"tavrin-manual-figures".*maxEntries:60,maxAgeSeconds:31536e3/s)
  })

  it('prints the manual as a US Letter PDF with its title, figure and footnote destinations and dead outside links', () => {
    const pdf = join(webRoot, 'manual', manual.pdf)
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' })
    expect(info).toMatch(/^Title:\s+TV-1 Print copy$/m)
    expect(info).toMatch(/^Page size:\s+612 x 792 pts \(letter\)$/m)
    expect(info).toMatch(/^PDF version:\s+1\.4$/m)
    const dests = execFileSync('pdfinfo', ['-dests', pdf], { encoding: 'utf8' })
    const named = new Set([...dests.matchAll(/"([^"]+)"\s*$/gm)].map((m) => m[1]))
    for (const fig of manual.pages.flatMap((p) => p.figures)) expect(named, `fig-${fig}`).toContain(`fig-${fig}`)
    const notes = manual.pages.flatMap((p) => [...p.html.matchAll(/<li id="(manual-fn-[^"]+)"/g)].map((m) => m[1]))
    expect(notes.length).toBeGreaterThan(0)
    for (const id of notes) expect(named, id).toContain(id)
    const uris = [...readFileSync(pdf, 'latin1').matchAll(/\/URI \(([^)]*)\)/g)].map((m) => m[1]!)
    expect(uris.length).toBeGreaterThan(0)
    for (const uri of uris) expect(new URL(uri).hostname.endsWith('.invalid'), uri).toBe(true)
    const fonts = execFileSync('pdffonts', [pdf], { encoding: 'utf8' })
    expect(fonts).toMatch(/\+CourierPrime-Regular\s.*yes yes/)
    expect(fonts).toMatch(/\+CourierPrime-Bold\s.*yes yes/)
  })
})

describe('each page under its policy in a browser', () => {
  let browser: Browser
  const all = new Map(files.map((f) => [`/${f}`, read(f)]))
  const policies = pagePolicies(all)
  beforeAll(async () => { browser = await launchBrowser() })
  afterAll(async () => { await browser?.close() })

  // Served the way the desktop window serves them: every page with its own policy header.
  async function load(path: string, change?: (html: string) => string, mountWait = 20000) {
    const context = await browser.newContext({ serviceWorkers: 'block' })
    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url())
      if (url.host !== 'tavrin.test') { await route.abort(); return }
      const file = all.has(url.pathname) ? url.pathname : all.has(`${url.pathname.replace(/\/$/, '')}/index.html`) ? `${url.pathname.replace(/\/$/, '')}/index.html` : null
      if (!file) { await route.fulfill({ status: 404, body: '' }); return }
      const html = file.endsWith('.html')
      const body = html && change ? change(all.get(file)!.toString('utf8')) : all.get(file)!
      const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.webp': 'image/webp', '.woff2': 'font/woff2' }[extname(file)] ?? 'application/octet-stream'
      await route.fulfill({ status: 200, body, contentType: type, headers: html ? { 'content-security-policy': policies.get(file)! } : {} })
    })
    const page = await context.newPage()
    const violations: string[] = []
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()) })
    await page.goto(`http://tavrin.test${path}`, { waitUntil: 'load' })
    // The client mounts once its session read gave up (there is no host here).
    const mounted = await page.waitForFunction(() => !!(document.querySelector('#__nuxt') as unknown as { __vue_app__?: unknown })?.__vue_app__, null, { timeout: mountWait })
      .then(() => true, () => false)
    await context.close()
    return { violations, mounted }
  }

  it('hashes every inline script of every page into that page\'s policy', () => {
    for (const [path, policy] of policies) {
      const inline = inlineScripts(all.get(path)!.toString('utf8'), path)
      expect(inline.length, path).toBeGreaterThanOrEqual(2)
      for (const body of inline) expect(policy, path).toContain(sourceHash(body))
    }
    expect(() => pagePolicies(new Map([['/x.html', Buffer.from('<script>ok()</script><script data-x="a>b">x()')]]))).toThrow(/cannot read/)
  })

  it.each(['/folders/index.html', '/manual/the-board/index.html', '/200.html', '/manual/print/index.html'])('%s runs under its policy', async (path) => {
    const { violations, mounted } = await load(path)
    expect(violations).toEqual([])
    expect(mounted).toBe(true)
  })

  it('an inline script changed after the build does not run', async () => {
    const { violations } = await load('/manual/index.html', (html) => html.replace('window.__NUXT__={};', 'window.__NUXT__={ };'), 3000)
    expect(violations.join('\n')).toMatch(/Executing inline script violates .*script-src/s)
  })
})
