// The manual's figures, made again from a clean office: starts `tavrin serve` on a fresh office, fills it with
// case files, a board holding every kind of record, threads and the index, joins a second person, and takes
// each picture in headless Chromium. The numbered marks are measured on the page and written into the figure
// blocks of content/manual, so the figures follow the client when it changes.
//
//   cd web && npx vite-node --config vitest.config.ts ../tools/manual/figures.ts [figure numbers...]
//
// TAVRIN_SERVE (default ../build/tavrin), TAVRIN_WEB_ROOT (default ../build/web/public) and CHROMIUM
// (default /usr/bin/chromium) name what is used.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from 'playwright-core'
import { DocSession } from '../../web/app/lib/docSession'
import { BoardModel, newRecordInput } from '../../web/app/lib/board/boardDoc'
import { newCardEntry } from '../../web/app/lib/cards/card'

const web = resolve(__dirname, '../../web')
const manualDir = join(web, 'content/manual')
const exe = resolve(process.env.TAVRIN_SERVE ?? join(web, '../build/tavrin'))
const webRoot = resolve(process.env.TAVRIN_WEB_ROOT ?? join(web, '../build/web/public'))
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium'
const only = new Set(process.argv.slice(2))
const WS = WebSocket as unknown as typeof globalThis.WebSocket
globalThis.WebSocket ??= WS

const LAPTOP = { width: 1280, height: 800 }
const PHONE = { width: 390, height: 844 }
const STEP_MS = 15000

// ---- the host ----

interface Host { url: string, officeId: string, wsPort: number, stop(): Promise<void> }

async function startHost(): Promise<Host> {
  const office = mkdtempSync(join(tmpdir(), 'tavrin-figures-'))
  // The office is made here so that it carries a name of its own.
  const id = Array.from({ length: 10 }, () => '0123456789abcdefghijklmnopqrstuvwxyz'[Math.floor(Math.random() * 36)]).join('')
  writeFileSync(join(office, 'office.json'), JSON.stringify({ office: 1, id, name: 'Tenants Union', createdAt: Date.now(), createdBy: '1.7.1' }, null, 2))
  const proc: ChildProcess = spawn(exe, ['serve', '--office', office, '--no-mdns', '--print-ready',
    '--web-root', webRoot, '--http-port', '0', '--ws-port', '0'], { stdio: ['ignore', 'pipe', process.env.FIGURES_LOG ? 'inherit' : 'ignore'] })
  const ready = await new Promise<{ httpPort: number, wsPort: number, officeId: string }>((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('serve was not ready within 20 s')), 20000)
    proc.once('exit', (code) => fail(new Error(`serve exited with ${code}`)))
    createInterface({ input: proc.stdout! }).on('line', (line) => {
      if (!line.startsWith('TAVRIN_HOST_SERVICES_READY ')) return
      clearTimeout(timer)
      ok(JSON.parse(line.slice('TAVRIN_HOST_SERVICES_READY '.length)))
    })
  })
  proc.removeAllListeners('exit')
  return {
    url: `http://127.0.0.1:${ready.httpPort}`, officeId: ready.officeId, wsPort: ready.wsPort,
    stop: () => new Promise<void>((ok) => {
      const t = setTimeout(() => { proc.kill('SIGKILL') }, 10000)
      proc.once('exit', () => { clearTimeout(t); rmSync(office, { recursive: true, force: true }); ok() })
      proc.kill('SIGTERM')
    }),
  }
}

async function api<T>(host: Host, path: string, init: RequestInit = {}): Promise<T> {
  const res = await fetch(host.url + path, { ...init, signal: AbortSignal.timeout(STEP_MS) })
  if (!res.ok) throw new Error(`${init.method ?? 'GET'} ${path}: ${res.status}`)
  return await res.json() as T
}

interface Folder { id: string, name: string, color: string }

const newFolder = (host: Host, name: string, color: string) =>
  api<Folder>(host, '/api/folders', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name, color }) })

async function upload(host: Host, scope: string, bytes: Uint8Array, name: string, type: string) {
  const form = new FormData()
  form.append('file', new Blob([bytes], { type }), name)
  const item = await api<{ id: string, kind: string, fileName: string, mime: string, size: number }>(host, `/api/${scope}/media`, { method: 'POST', body: form })
  const base = scope === 'index' ? '/media/index' : `/media/${scope}`
  return { ...item, filePath: `${base}/${item.kind}/${item.id}` }
}

async function withDoc(host: Host, room: string, write: (doc: Y.Doc) => void) {
  const session = new DocSession(`office:${host.officeId}/${room}`, { awareness: false, WebSocketImpl: WS })
  session.connect(`ws://127.0.0.1:${host.wsPort}`)
  await Promise.race([session.whenSynced(), new Promise((_, fail) => setTimeout(() => fail(new Error(`${room} did not sync`)), STEP_MS))])
  write(session.doc)
  await new Promise((ok) => setTimeout(ok, 400))
  session.destroy()
}

// ---- pictures drawn in the browser, for the records that need files ----

async function drawnFiles(browser: Browser) {
  const page = await browser.newPage()
  const files = await page.evaluate(async () => {
    const canvas = (w: number, h: number) => Object.assign(document.createElement('canvas'), { width: w, height: h })
    const bytes = async (c: HTMLCanvasElement, type: string) => [...new Uint8Array(await (await new Promise<Blob>((ok) => c.toBlob((b) => ok(b!), type, 0.85))).arrayBuffer())]
    // A street plan for the pin map.
    const plan = canvas(960, 720)
    let g = plan.getContext('2d')!
    g.fillStyle = '#efe6cf'; g.fillRect(0, 0, 960, 720)
    g.strokeStyle = '#fffaf0'; g.lineWidth = 34
    for (const [x1, y1, x2, y2] of [[0, 200, 960, 240], [0, 520, 960, 470], [300, 0, 260, 720], [690, 0, 720, 720]]) { g.beginPath(); g.moveTo(x1!, y1!); g.lineTo(x2!, y2!); g.stroke() }
    g.fillStyle = '#b9cfa8'; g.fillRect(360, 290, 280, 140)
    g.fillStyle = '#9fb9d4'; g.beginPath(); g.ellipse(140, 640, 160, 60, 0, 0, 7); g.fill()
    g.fillStyle = '#5a4c40'; g.font = 'bold 26px serif'
    g.fillText('MARKET SQUARE', 395, 368); g.fillText('HIGH STREET', 40, 190); g.fillText('MILL LANE', 705, 120)
    // A photograph-like picture for the image.
    const photo = canvas(800, 600)
    g = photo.getContext('2d')!
    const sky = g.createLinearGradient(0, 0, 0, 600); sky.addColorStop(0, '#9cc3e0'); sky.addColorStop(1, '#f4e7c8')
    g.fillStyle = sky; g.fillRect(0, 0, 800, 600)
    g.fillStyle = '#6d8f5a'; g.fillRect(0, 430, 800, 170)
    for (const [x, c] of [[120, '#c4372b'], [330, '#2d4f7d'], [540, '#d6a23f']] as const) {
      g.fillStyle = c; g.beginPath(); g.moveTo(x, 300); g.lineTo(x + 150, 300); g.lineTo(x + 75, 220); g.fill()
      g.fillStyle = '#fbf8f1'; g.fillRect(x + 10, 300, 130, 140)
    }
    // A short clip for the video.
    const clip = canvas(640, 360)
    g = clip.getContext('2d')!
    const recorder = new MediaRecorder(clip.captureStream(15), { mimeType: 'video/webm' })
    const parts: Blob[] = []
    recorder.ondataavailable = (e) => parts.push(e.data)
    recorder.start()
    for (let f = 0; f < 20; f++) {
      g.fillStyle = '#22201d'; g.fillRect(0, 0, 640, 360)
      g.fillStyle = '#cdc27b'; g.beginPath(); g.arc(100 + f * 22, 180, 50, 0, 7); g.fill()
      g.fillStyle = '#fbf8f1'; g.font = 'bold 40px sans-serif'; g.fillText('MARCH', 230, 80)
      await new Promise((ok) => setTimeout(ok, 60))
    }
    recorder.stop()
    await new Promise((ok) => { recorder.onstop = ok })
    const video = [...new Uint8Array(await new Blob(parts, { type: 'video/webm' }).arrayBuffer())]
    return { plan: await bytes(plan, 'image/png'), photo: await bytes(photo, 'image/jpeg'), video }
  })
  await page.close()
  return { plan: Uint8Array.from(files.plan), photo: Uint8Array.from(files.photo), video: Uint8Array.from(files.video) }
}

// ---- the prepared office ----

interface Office { fair: Folder, repairs: Folder, rota: Folder, old: Folder, ids: Record<string, string> }

async function prepare(host: Host, browser: Browser): Promise<Office> {
  const repairs = await newFolder(host, 'Repairs campaign', '#c4ccd8')
  const rota = await newFolder(host, 'Tenants meeting', '#dcc4c4')
  const old = await newFolder(host, 'Winter appeal 2025', '#ddd8c8')
  const fair = await newFolder(host, 'Spring fair', '#c5d4be')
  await api(host, '/api/folders', { method: 'PATCH', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ id: old.id, archived: true }) })
  await api(host, '/api/folders', { method: 'DELETE', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ id: 'default' }) }).catch(() => undefined)

  const cards: Record<string, string> = {}
  await withDoc(host, 'index', (doc) => {
    const shared = doc.getMap('cards')
    const people: [string, Record<string, unknown>][] = [
      ['Amara Okafor', { role: 'Chair', org: 'Riverside Tenants Union' }],
      ['Tomasz Nowak', { role: 'Treasurer', org: 'Riverside Tenants Union' }],
      ['Lena Fischer', { role: 'Organiser', org: 'Mill Lane Food Bank', dept: 'Volunteers' }],
      ['Joe Mensah', { role: 'Caretaker', org: 'Community Hall' }],
      ['Priya Raman', { role: 'Solicitor', org: 'Housing Advice Centre' }],
      ['Sam Doyle', { role: 'Volunteer', dept: 'Stalls' }],
    ]
    doc.transact(() => {
      for (const [name, fields] of people) {
        const id = crypto.randomUUID()
        cards[name] = id
        shared.set(id, new Y.Map(newCardEntry(name, fields, Date.now())))
      }
    })
  })

  const files = await drawnFiles(browser)
  const scope = `folders/${fair.id}`
  const plan = await upload(host, scope, files.plan, 'market-plan.png', 'image/png')
  const photo = await upload(host, scope, files.photo, 'stalls-2025.jpg', 'image/jpeg')
  const video = await upload(host, scope, files.video, 'march.webm', 'video/webm')
  const pdf = await upload(host, scope, readFileSync(join(webRoot, 'manual', readdirSync(join(webRoot, 'manual')).find((f) => f.endsWith('.pdf'))!)), 'stall-rules.pdf', 'application/pdf')

  const ids: Record<string, string> = {}
  const day = (offset: number) => { const d = new Date(); d.setDate(d.getDate() + offset); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}` }
  await withDoc(host, `board:${fair.id}`, (doc) => {
    const board = new BoardModel(doc)
    const put = (key: string, type: Parameters<typeof newRecordInput>[0], x: number, y: number, fields: Record<string, unknown> = {}, picks = {}) => {
      ids[key] = board.createObject({ ...newRecordInput(type, x, y, picks), ...fields })
    }
    const now = Date.now()
    put('label', 'label', 440, 40, { content: 'SPRING FAIR - 12 APRIL', width: 440, rotation: -1 })
    put('note', 'text', 460, 160, { heading: 'Stalls', rotation: 1.5, height: 190 })
    const note = board.getNoteFragment(ids.note!)
    doc.transact(() => {
      const list = new Y.XmlElement('bulletList')
      note.insert(0, [list])
      for (const t of ['Book the hall by Friday', 'Ask the food bank for a table', 'Tea tent needs two urns']) {
        const item = new Y.XmlElement('listItem'); list.push([item])
        const para = new Y.XmlElement('paragraph'); item.push([para])
        para.push([new Y.XmlText(t)])
      }
    })
    put('todo', 'todo', 720, 160, { heading: 'Before the day', items: [
      { id: crypto.randomUUID(), text: 'Print the posters', done: true, createdAt: now, checkedBy: 'Amara' },
      { id: crypto.randomUUID(), text: 'Collect the urns', done: true, createdAt: now + 1, checkedBy: 'Joe' },
      { id: crypto.randomUUID(), text: 'Float for the tills', done: false, createdAt: now + 2 },
      { id: crypto.randomUUID(), text: 'First-aid kit', done: false, createdAt: now + 3 },
    ] })
    put('poll', 'poll', 1020, 160, { heading: 'Which Saturday?', options: ['5 April', '12 April', '19 April'], mode: 'single',
      votes: { a1: { clientId: 'a1', selectedOptions: [1] }, a2: { clientId: 'a2', selectedOptions: [1] }, a3: { clientId: 'a3', selectedOptions: [0] } } })
    put('event', 'event', 1320, 160, { heading: 'Volunteers meeting', eventType: 'meeting', date: day(5), time: '19:00', repeat: 'none', content: 'Community hall, back room' })
    put('event2', 'event', 1640, 160, { heading: 'Banner workshop', eventType: 'workshop', date: day(-10), time: '18:30', repeat: 'weekly', content: 'Bring old sheets' })
    const slotA = crypto.randomUUID(), slotB = crypto.randomUUID()
    put('signup', 'signup', 1320, 520, { heading: 'Fair day rota', height: 320,
      slots: [{ id: slotA, label: 'Tea tent', when: '10:00 to 12:00', places: 2, createdAt: now }, { id: slotB, label: 'Book stall', when: '12:00 to 14:00', places: 3, createdAt: now + 1 }],
      claims: [{ id: crypto.randomUUID(), slotId: slotA, name: 'Lena Fischer', at: now, by: '' }, { id: crypto.randomUUID(), slotId: slotA, name: 'Sam Doyle', at: now + 1, by: '' },
        { id: crypto.randomUUID(), slotId: slotB, name: 'Priya Raman', at: now + 2, by: '' }] })
    put('image', 'image', 160, 620, { filePath: photo.filePath, caption: 'Stalls last year', width: 320, height: 300, rotation: -2 })
    put('video', 'video', 520, 640, { filePath: video.filePath, caption: 'The march in March' })
    put('pinMap', 'pinMap', 440, 980, { filePath: plan.filePath, heading: 'Market square', width: 640, height: 520,
      pins: [{ id: 'p1', x: 0.52, y: 0.48, color: '#dcc4c4', createdAt: now }, { id: 'p2', x: 0.2, y: 0.3, color: '#c4ccd8', createdAt: now + 1 }, { id: 'p3', x: 0.78, y: 0.2, color: '#c5d4be', createdAt: now + 2 }] })
    put('contact', 'contactCard', 960, 620, {}, { card: { id: cards['Lena Fischer'], name: 'Lena Fischer', role: 'Organiser', photoPath: '' } })
    put('link', 'folderLink', 1700, 560, {}, { folder: repairs })
    put('document', 'document', 960, 860, { heading: 'Stall rules' }, { file: { filePath: pdf.filePath, fileName: pdf.fileName, mime: pdf.mime, size: pdf.size } })
    board.updateObject(ids.document!, { filePath: pdf.filePath, content: pdf.filePath })
    const pin = (id: string, side: 'left' | 'right') => `${id}-pin-top-${side}`
    ids.thread = board.createConnection({ sourceObjectId: ids.note!, sourcePinId: pin(ids.note!, 'right'), targetObjectId: ids.todo!, targetPinId: pin(ids.todo!, 'left'), style: 'red' })
    board.createConnection({ sourceObjectId: ids.todo!, sourcePinId: pin(ids.todo!, 'right'), targetObjectId: ids.poll!, targetPinId: pin(ids.poll!, 'left'), style: 'twine' })
    board.createConnection({ sourceObjectId: ids.event!, sourcePinId: pin(ids.event!, 'left'), targetObjectId: ids.signup!, targetPinId: pin(ids.signup!, 'right'), style: 'dashed' })
    board.createConnection({ sourceObjectId: ids.pinMap!, sourcePinId: 'p1', targetObjectId: ids.contact!, targetPinId: pin(ids.contact!, 'right'), style: 'red' })
    board.createConnection({ sourceObjectId: ids.label!, sourcePinId: pin(ids.label!, 'left'), targetObjectId: ids.note!, targetPinId: pin(ids.note!, 'left'), style: 'chalk' })
  })
  await withDoc(host, `board:${repairs.id}`, (doc) => {
    const board = new BoardModel(doc)
    for (let i = 0; i < 5; i++) board.createObject(newRecordInput('text', 500 + i * 240, 200))
    board.createObject({ ...newRecordInput('event', 500, 500), heading: 'Meet the landlord', eventType: 'deadline', date: day(9) })
  })
  await withDoc(host, `board:${rota.id}`, (doc) => {
    const board = new BoardModel(doc)
    board.createObject({ ...newRecordInput('event', 500, 200), heading: 'Tenants meeting', eventType: 'gathering', date: day(-3), repeat: 'weekly' })
  })
  return { fair, repairs, rota, old, ids }
}

// ---- browsers ----

const identity = (officeId: string, name: string, color: string, userId: string) => `
  localStorage.setItem('tavrin.identity.${officeId}', JSON.stringify({ userId: '${userId}', userName: '${name}', color: '${color}' }));
  localStorage.setItem('tavrin.lastUserName', '${name}');`

async function person(browser: Browser, host: Host, name: string, color: string, phone = false): Promise<BrowserContext> {
  const context = await browser.newContext(phone
    ? { viewport: PHONE, deviceScaleFactor: 1, isMobile: true, hasTouch: true }
    : { viewport: LAPTOP, deviceScaleFactor: 1 })
  await context.addInitScript(identity(host.officeId, name, color, `${name.toLowerCase()}-0000-4000-8000-000000000000`))
  return context
}

async function settle(page: Page, ms = 900) { await page.waitForTimeout(ms) }

async function openBoard(page: Page, host: Host, folder: Folder) {
  await page.goto(`${host.url}/board/${folder.id}`)
  await page.locator('[data-board-record]').first().waitFor({ timeout: STEP_MS })
  await page.getByText('Synced', { exact: true }).first().waitFor({ timeout: STEP_MS }).catch(() => undefined)
  await settle(page, 1500)
}

const record = (page: Page, id: string) => page.locator(`[data-board-record][data-record-id="${id}"]`)

/** Moves the camera so that a record sits at a screen point, by scrolling the cork. */
async function bringTo(page: Page, target: Locator, x: number, y: number) {
  for (let i = 0; i < 4; i++) {
    const box = await target.boundingBox()
    if (!box) return
    const dx = x - (box.x + box.width / 2), dy = y - (box.y + box.height / 2)
    if (Math.abs(dx) < 8 && Math.abs(dy) < 8) return
    await page.mouse.move(900, 780)
    await page.mouse.wheel(-dx, -dy)
    await settle(page, 600)
  }
}

/** Zooms the board about a record until the camera shows board pixels at least `zoom` times their size. */
async function zoomAt(page: Page, target: Locator, zoom: number) {
  const scale = () => page.getByTestId('board-world').evaluate((el) => new DOMMatrix(getComputedStyle(el).transform).a)
  for (let i = 0; i < 30 && await scale() < zoom; i++) {
    const box = (await target.boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.keyboard.down('Control'); await page.mouse.wheel(0, -100); await page.keyboard.up('Control')
    await settle(page, 120)
  }
  await settle(page, 500)
}

/** The screen point halfway along a thread. */
async function threadMiddle(page: Page, id: string) {
  return await page.locator(`[data-thread-hit][data-thread-id="${id}"]`).evaluate((el) => {
    const path = el as SVGPathElement
    const p = path.getPointAtLength(path.getTotalLength() / 2)
    const m = path.getScreenCTM()!
    return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f }
  })
}

// ---- figures ----

interface Mark { at: Locator | { x: number, y: number }, text: string, below?: boolean, dx?: number, dy?: number }
interface Shot { page: Page, clip?: { x: number, y: number, width: number, height: number }, marks: Mark[] }
type Figure = { number: string, take: () => Promise<Shot> }

async function toWebp(page: Page, png: Buffer, scale: number): Promise<Buffer> {
  const data = await page.evaluate(async ([src, scale]) => {
    const img = new Image(); img.src = src as string; await img.decode()
    const c = Object.assign(document.createElement('canvas'), { width: Math.round(img.width * (scale as number)), height: Math.round(img.height * (scale as number)) })
    const g = c.getContext('2d')!; g.imageSmoothingQuality = 'high'; g.drawImage(img, 0, 0, c.width, c.height)
    return c.toDataURL('image/webp', 0.78)
  }, [`data:image/png;base64,${png.toString('base64')}`, scale] as const)
  return Buffer.from(data.slice(data.indexOf(',') + 1), 'base64')
}

function writeFigure(number: string, file: Buffer, size: { width: number, height: number }, marks: { left: number, top: number, below: boolean, text: string }[]) {
  for (const name of readdirSync(manualDir).filter((f) => /^\d+-.+\.md$/.test(f))) {
    const path = join(manualDir, name)
    const text = readFileSync(path, 'utf8')
    const block = new RegExp('```figure\\n(number: ' + number.replace('-', '\\-') + '\\n[\\s\\S]*?)```')
    const m = block.exec(text)
    if (!m) continue
    const lines = m[1]!.split('\n').filter((l) => l && !/^(width|height|mark):/.test(l))
    const fileLine = lines.find((l) => l.startsWith('file: '))!.slice(6)
    writeFileSync(join(manualDir, 'figures', fileLine), file)
    const at = lines.findIndex((l) => l.startsWith('alt: ')) + 1
    lines.splice(at, 0, `width: ${size.width}`, `height: ${size.height}`)
    for (const k of marks) lines.push(`mark: ${k.left.toFixed(0)} ${k.top.toFixed(0)} ${k.below ? 'below ' : ''}${k.text}`)
    writeFileSync(path, text.replace(m[0], '```figure\n' + lines.join('\n') + '\n```'))
    return
  }
  throw new Error(`no figure ${number} in content/manual`)
}

async function take(figure: Figure, convert: Page) {
  const shot = await figure.take()
  const view = shot.page.viewportSize()!
  const clip = shot.clip ?? { x: 0, y: 0, width: view.width, height: view.height }
  const marks = []
  for (const mark of shot.marks) {
    let point: { x: number, y: number }
    if ('x' in mark.at) point = mark.at
    else {
      const box = await mark.at.first().boundingBox()
      if (!box) throw new Error(`figure ${figure.number}: the mark "${mark.text}" points at nothing`)
      point = { x: box.x + box.width / 2 + (mark.dx ?? 0), y: box.y + (mark.below ? box.height : box.height / 2) + (mark.dy ?? 0) }
    }
    const left = Math.min(97, Math.max(3, ((point.x - clip.x) / clip.width) * 100))
    const top = Math.min(96, Math.max(4, ((point.y - clip.y) / clip.height) * 100))
    marks.push({ left, top, below: mark.below ?? false, text: mark.text })
  }
  const png = await shot.page.screenshot({ clip, animations: 'disabled', caret: 'hide' })
  if (process.env.FIGURES_PNG) writeFileSync(join(process.env.FIGURES_PNG, `${figure.number}.png`), png)
  const scale = clip.width > 1000 ? 0.8 : 1
  const webp = await toWebp(convert, png, scale)
  writeFigure(figure.number, webp, { width: Math.round(clip.width * scale), height: Math.round(clip.height * scale) }, marks)
  console.log(`figure ${figure.number}: ${webp.length} bytes`)
}

function around(box: { x: number, y: number, width: number, height: number } | null, pad: number, view = LAPTOP) {
  if (!box) throw new Error('nothing to frame')
  const x = Math.max(0, box.x - pad), y = Math.max(0, box.y - pad)
  return { x, y, width: Math.min(view.width - x, box.width + 2 * pad), height: Math.min(view.height - y, box.height + 2 * pad) }
}

async function main() {
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] })
  const host = await startHost()
  try {
    const office = await prepare(host, browser)
    const { fair, ids } = office
    const convert = await browser.newPage()
    const ops = await person(browser, host, 'Amara', '#c4372b')
    const page = await ops.newPage()
    const other = await person(browser, host, 'Tomasz', '#2d4f7d')
    const peer = await other.newPage()
    const phone = await (await person(browser, host, 'Lena', '#2f7266', true)).newPage()

    const cabinet = async () => { await page.goto(`${host.url}/folders`); await page.getByText('Ready', { exact: true }).first().waitFor({ timeout: STEP_MS }); await settle(page, 1500) }
    const drawer = (name: string) => page.locator('[data-testid="drawer"]', { hasText: name }).first()
    const onBoard = async () => { if (!page.url().endsWith(`/board/${fair.id}`)) await openBoard(page, host, fair) }
    const recordShot = async (key: string, pad = 60, marks: (r: Locator) => Mark[] = () => []): Promise<Shot> => {
      await onBoard()
      const r = record(page, ids[key]!)
      await r.scrollIntoViewIfNeeded().catch(() => undefined)
      await bringTo(page, r, 640, 420)
      await zoomAt(page, r, 1.2)
      await bringTo(page, r, 640, 420)
      return { page, clip: around(await r.boundingBox(), pad), marks: marks(r) }
    }

    const T = (id: string) => page.getByTestId(id)
    const button = (name: string) => page.getByRole('button', { name, exact: true })
    const union = async (a: Locator, b: Locator, pad: number) => {
      const x = (await a.boundingBox())!, y = (await b.boundingBox())!
      return around({ x: Math.min(x.x, y.x), y: Math.min(x.y, y.y), width: Math.max(x.x + x.width, y.x + y.width) - Math.min(x.x, y.x), height: Math.max(x.y + x.height, y.y + y.height) - Math.min(x.y, y.y) }, pad)
    }
    const emptyCork = async () => { await onBoard(); await page.mouse.move(900, 780); await page.mouse.wheel(2600, 0); await settle(page, 700) }
    const frameAll = async () => { await onBoard(); await button('Frame all').click(); await settle(page, 1200) }

    const figures: Figure[] = [
      { number: '0-1', take: async () => { await cabinet(); return { page, marks: [
        { at: T('case-file-form'), text: 'The room menu: the rooms, the form for a new case file, the status line', below: true },
        { at: T('office-chip'), text: 'The chips: office, backup, name', below: true },
        { at: T('wall-calendar'), text: 'The wall calendar' },
        { at: T('shelved-manual'), text: 'The field manual on its hook' },
        { at: drawer('Spring fair'), text: 'A drawer: one case file' },
      ] } } },
      { number: '1-1', take: async () => { await cabinet(); const d = drawer('Spring fair'); await d.hover(); await settle(page, 800); return { page, clip: around(await T('cabinet-bank').first().boundingBox(), 20), marks: [
        { at: d.getByTestId('drawer-name'), text: 'The name card in its holder' },
        { at: d.getByRole('button', { name: 'Sage', exact: true }), text: 'The colour tab' },
        { at: d.getByTestId('drawer-archive'), text: 'ARCHIVE and DELETE' },
        { at: page.getByText('FIELD NOTES', { exact: false }).first(), text: 'A label tape and a dated note', below: true },
      ] } } },
      { number: '1-2', take: async () => { await cabinet(); await page.getByPlaceholder('Name a new case file').fill('Rent strike'); await page.mouse.move(900, 700); await settle(page, 400); return { page, clip: { x: 0, y: 0, width: 640, height: 110 }, marks: [
        { at: T('nav-index'), text: 'The rooms: cabinet, index, manual', below: true },
        { at: page.getByPlaceholder('Name a new case file'), text: 'The name field', below: true },
        { at: T('case-file-form').getByRole('button', { name: 'Blush' }), text: 'The colour swatches', below: true },
        { at: T('case-file-submit'), text: 'NEW CASE FILE', below: true },
        { at: T('cabinet-status'), text: 'The status line', below: true },
      ] } } },
      { number: '1-3', take: async () => { await phone.goto(`${host.url}/folders`); await phone.getByText('Ready', { exact: true }).first().waitFor({ timeout: STEP_MS }); await settle(phone, 1500); return { page: phone, marks: [
        { at: phone.getByTestId('case-file-form'), text: 'The menu, wrapped', below: true },
        { at: phone.locator('[data-testid="drawer"]', { hasText: 'Spring fair' }).first(), text: 'A drawer' },
        { at: phone.getByTestId('alarm-clock'), text: 'The clock and the index on the lid' },
      ] } } },
      { number: '1-4', take: async () => { await cabinet(); const d = drawer('Spring fair'); await d.hover(); await settle(page, 800); return { page, clip: around(await d.boundingBox(), 50), marks: [
        { at: d.getByRole('button', { name: 'Sage', exact: true }), text: 'The swatch of the present colour', below: true },
        { at: d.getByRole('button', { name: 'Periwinkle', exact: true }), text: 'Another colour', below: true },
      ] } } },
      { number: '1-5', take: async () => { await onBoard(); const c = record(page, `folder-${fair.id}`); await bringTo(page, c, 640, 400); return { page, clip: around(await c.boundingBox(), 60), marks: [
        { at: c.getByTestId('folder-name'), text: 'The name: click to rename' },
        { at: c.getByTestId('folder-tally'), text: 'What the board holds', below: true },
      ] } } },
      { number: '1-6', take: async () => { await cabinet(); const d = drawer('Winter appeal'); await d.scrollIntoViewIfNeeded(); await settle(page, 600); const bank = T('cabinet-bank').last(); return { page, clip: around(await bank.boundingBox(), 30), marks: [
        { at: bank, text: 'The plan chest' },
        { at: d.getByTestId('drawer-unarchive'), text: 'UNARCHIVE', below: true },
      ] } } },
      { number: '1-7', take: async () => { await cabinet(); const d = drawer('Tenants meeting'); await d.hover(); await settle(page, 700); await d.getByTestId('drawer-delete').click(); await settle(page, 700); return { page, marks: [
        { at: T('delete-text'), text: 'The case file and its directory' },
        { at: T('delete-confirm'), text: 'DELETE', below: true },
        { at: button('Keep it'), text: 'KEEP IT', below: true },
      ] } } },
      { number: '1-9', take: async () => { await page.goto(`${host.url}/cards`); await T('index-card').first().waitFor({ timeout: STEP_MS }); await settle(page, 1200); return { page, marks: [
        { at: T('new-card-name'), text: 'Name a card, and NEW CARD', below: true },
        { at: T('card-search'), text: 'Find a card', below: true },
        { at: T('cards-status'), text: 'The count', below: true },
        { at: T('index-card').first(), text: 'An index card' },
      ] } } },
      { number: '2-1', take: async () => { await peer.goto(`${host.url}/board/${fair.id}`); await frameAll(); await peer.mouse.move(700, 420); await settle(page, 800); return { page, marks: [
        { at: T('nav-cabinet'), text: 'The toolbar: rooms, one button per kind of record, search, frame all', dy: 60 },
        { at: T('status-line'), text: 'The status line' },
        { at: record(page, `folder-${fair.id}`), text: 'The case-file card' },
        { at: T('presence-chip'), text: 'The chips: presence, connection, backup, name, connect', below: true },
        { at: await threadMiddle(page, ids.thread!), text: 'A thread between two records' },
      ] } } },
      { number: '3-1', take: async () => { await emptyCork(); await page.mouse.click(560, 260, { button: 'right' }); await T('add-menu').waitFor({ timeout: STEP_MS }); await settle(page, 400); return { page, clip: around(await T('add-menu').boundingBox(), 60), marks: [
        { at: T('add-menu').getByText('Add', { exact: true }), text: 'The heading "Add"' },
        { at: T('add-menu').getByText('image…', { exact: false }), text: 'A kind that needs a pick first ends with "…"' },
      ] } } },
      { number: '3-2', take: async () => { await page.keyboard.press('Escape'); const r = record(page, ids.note!); await frameAll(); await bringTo(page, r, 640, 400); await zoomAt(page, r, 1.3); await bringTo(page, r, 640, 400); await r.dblclick(); await settle(page, 800); return { page, clip: around(await r.boundingBox(), 70), marks: [
        { at: T('rich-format'), text: 'The formatting buttons' },
        { at: r.getByTestId('card-head'), text: 'The heading' },
        { at: r.getByText('Tea tent', { exact: false }), text: 'The text', below: true },
      ] } } },
      { number: '3-3', take: async () => { await page.mouse.click(900, 760); return await recordShot('label', 50, (r) => [{ at: r.getByTestId('label-text'), text: "The label's text" }]) } },
      { number: '3-4', take: async () => await recordShot('image', 50, (r) => [{ at: r.getByTestId('image-picture'), text: 'The picture' }, { at: r.getByTestId('media-caption'), text: 'The caption: click to write it', below: true }]) },
      { number: '3-5', take: async () => await recordShot('video', 50, (r) => [{ at: r.getByTestId('video-play'), text: 'PLAY' }, { at: r.getByTestId('media-caption'), text: 'The caption', below: true }]) },
      { number: '3-6', take: async () => { const shot = await recordShot('pinMap', 40, (r) => [{ at: r.getByTestId('map-title'), text: 'The title tab' }, { at: r.locator('[data-map-pin]').first(), text: 'A pin in the map' }, { at: record(page, ids.contact!), text: 'A thread from a map pin to a contact card' }]); shot.clip = await union(record(page, ids.pinMap!), record(page, ids.contact!), 40); return shot } },
      { number: '3-7', take: async () => { await frameAll(); const c = record(page, `folder-${fair.id}`); const l = record(page, ids.link!); return { page, clip: await union(c, l, 40), marks: [{ at: c, text: 'The case-file card' }, { at: l, text: 'A link card' }] } } },
      { number: '3-8', take: async () => { const shot = await recordShot('poll', 60, (r) => [{ at: r.getByTestId('card-head'), text: 'The question' }, { at: r.getByTestId('poll-option').nth(1), text: 'An option' }, { at: r.getByTestId('poll-vote'), text: 'VOTE', below: true }]); await record(page, ids.poll!).getByTestId('poll-option').nth(1).click(); await settle(page, 400); return shot } },
      { number: '3-9', take: async () => { const r = record(page, ids.poll!); await r.getByTestId('poll-vote').click(); await settle(page, 700); return { page, clip: around(await r.boundingBox(), 60), marks: [
        { at: r.getByTestId('poll-result').nth(1), text: 'A count, its share and its bar' },
        { at: r.getByTitle('Your vote'), text: 'Your vote' },
        { at: r.getByText('change vote'), text: '"change vote"', below: true },
      ] } } },
      { number: '3-10', take: async () => await recordShot('todo', 60, (r) => [{ at: r.getByTestId('todo-item').first(), text: 'A ticked task, with who ticked it' }, { at: r.getByTestId('todo-input'), text: 'The field for a new task', below: true }, { at: r.getByText(' done', { exact: false }).last(), text: 'The count', below: true }]) },
      { number: '3-11', take: async () => await recordShot('event', 60, (r) => [{ at: r.getByText('Meeting', { exact: true }).first(), text: 'The kind' }, { at: r.getByTestId('event-day'), text: 'The day, the weekday and the time' }, { at: r.getByTestId('event-relative'), text: 'How far off, and "edit"', below: true }]) },
      { number: '3-12', take: async () => await recordShot('contact', 60, (r) => [{ at: r.locator('.contact__photo'), text: 'The photograph' }, { at: r.getByTestId('contact-name'), text: 'The name and role', below: true }]) },
      { number: '3-13', take: async () => await recordShot('signup', 50, (r) => [{ at: r.getByText('Tea tent', { exact: true }), text: 'A slot: job, time, places taken' }, { at: r.getByTestId('signup-seated').first(), text: 'A signed name' }, { at: r.getByTestId('signup-sign').first(), text: 'The open line: "sign here"', below: true }]) },
      { number: '3-14', take: async () => await recordShot('document', 60, (r) => [{ at: r.getByTestId('document-label'), text: 'The label: double-click to name it' }, { at: r.getByTestId('document-badge'), text: 'The type and size', below: true }, { at: r.getByTestId('document-action'), text: 'OPEN or SAVE', below: true }]) },
      { number: '4-1', take: async () => { await frameAll(); const a = record(page, ids.note!), b = record(page, ids.poll!); await bringTo(page, record(page, ids.todo!), 640, 420); await zoomAt(page, record(page, ids.todo!), 1.1); await bringTo(page, record(page, ids.todo!), 640, 420); const mid = await threadMiddle(page, ids.thread!); await page.mouse.click(mid.x, mid.y); await settle(page, 600); return { page, clip: await union(a, b, 50), marks: [
        { at: page.locator(`[data-pin-id="${ids.todo}-pin-top-right"]`), text: 'A pushpin' },
        { at: await threadMiddle(page, ids.thread!), text: 'A thread' },
        { at: T('thread-chip'), text: 'The chip: four materials and SNIP', below: true },
      ] } } },
      { number: '5-1', take: async () => { await page.keyboard.press('Escape'); await T('host-connect').click(); await T('host-connect-dialog').waitFor({ timeout: STEP_MS }); await settle(page, 800); return { page, marks: [
        { at: T('host-qr'), text: 'The code to scan' },
        { at: T('host-connect-dialog').getByText('Network', { exact: true }), text: 'The network' },
        { at: T('host-address').first(), text: 'The addresses, each with COPY' },
      ] } } },
      { number: '5-2', take: async () => { await page.keyboard.press('Escape'); await settle(page, 300); await T('name-chip').click(); await T('name-input').waitFor({ timeout: STEP_MS }); await settle(page, 1200); return { page, marks: [
        { at: page.getByText('Pick your card'), text: 'Pick your card' },
        { at: T('name-input'), text: 'The name' },
        { at: T('name-save'), text: 'SAVE', below: true },
      ] } } },
      { number: '5-3', take: async () => { await page.keyboard.press('Escape'); await frameAll(); await peer.mouse.move(800, 380); await settle(page, 600); await T('presence-chip').click(); await settle(page, 400); await T('presence-list').getByText('Tomasz').click(); await settle(page, 1500); await peer.mouse.move(760, 420); await settle(page, 800); return { page, marks: [
        { at: T('presence-chip'), text: 'The presence chip and its list', below: true },
        { at: T('peer-pointer').first(), text: "Another person's pointer" },
        { at: T('stop-following'), text: 'The tag "Following": STOP FOLLOWING' },
      ] } } },
      { number: '6-1', take: async () => { await page.keyboard.press('Escape'); await settle(page, 300); const r = record(page, ids.event!); await frameAll(); await zoomAt(page, r, 1.2); await bringTo(page, r, 640, 200); await r.getByTestId('event-edit').click({ timeout: 5000 }).catch(() => r.getByTestId('event-edit').dispatchEvent('click')); await T('event-form').waitFor({ timeout: STEP_MS }); await settle(page, 800); await zoomAt(page, r, 1.2); await bringTo(page, T('event-form'), 640, 400); return { page, clip: await union(r, T('event-form'), 30), marks: [
        { at: r.getByPlaceholder('Your event title'), text: 'The title' },
        { at: r.getByRole('button', { name: 'Workshop' }), text: 'The four kinds' },
        { at: r.getByTestId('date-picker'), text: 'The day' },
        { at: r.getByTestId('time-picker'), text: 'The time' },
        { at: r.getByRole('button', { name: 'Every week' }), text: 'The repeat' },
        { at: r.getByTestId('event-post'), text: 'POST IT', below: true },
      ] } } },
      { number: '6-2', take: async () => { await record(page, ids.event!).getByText('cancel', { exact: true }).click().catch(() => undefined); await page.mouse.click(900, 770); return await recordShot('event2', 60, (r) => [{ at: r.getByText('Workshop', { exact: true }).first(), text: 'The kind, in its ink' }, { at: r.getByText('EVERY WEEK', { exact: false }).first(), text: 'The repeat stamp' }, { at: r.getByTestId('event-day'), text: 'The next day it happens' }, { at: r.getByTestId('event-relative'), text: 'How far off it is', below: true }]) } },
      { number: '6-3', take: async () => { await cabinet(); const c = T('wall-calendar'); return { page, clip: around(await c.boundingBox(), 30), marks: [
        { at: c.locator('svg').first(), text: "The month's print" },
        { at: c.getByText('31', { exact: true }).first(), text: 'A day with events' },
        { at: T('calendar-next'), text: 'Turn to the next month', below: true },
      ] } } },
      { number: '7-1', take: async () => { await openBoard(page, host, fair); await button('Show search').click(); await T('search-field').fill('tea'); await settle(page, 1500); return { page, marks: [
        { at: T('search-field'), text: 'The search field' },
        { at: record(page, ids.note!), text: 'A matching note, the word marked' },
        { at: record(page, ids.signup!), text: 'A matching sign-up sheet' },
      ] } } },
      { number: '9-1', take: async () => { await openBoard(peer, host, fair); await peer.context().setOffline(true); await peer.getByTestId('disconnected').waitFor({ timeout: STEP_MS }); await settle(peer, 600); const shot = { page: peer, marks: [
        { at: peer.getByTestId('disconnected').getByText('cannot reach', { exact: false }), text: 'What is wrong' },
        { at: peer.getByRole('button', { name: 'Reconnect' }), text: 'RECONNECT', below: true },
      ] }; return shot } },
      { number: '1-8', take: async () => { for (const n of ['Allotments', 'Bus route 12', 'Youth club', 'Library hours', 'Street party', 'Rent strike']) await newFolder(host, n, '#ddd8c8'); await cabinet(); const a = T('cabinet-bank').nth(0), b = T('cabinet-bank').nth(1); return { page, marks: [
        { at: a, text: 'The newest bank' },
        { at: b, text: "The office's own pattern" },
      ] } } },
    ]
    const failed: string[] = []
    for (const f of figures) {
      if (only.size && !only.has(f.number)) continue
      try { await take(f, convert) } catch (e) { failed.push(f.number); console.error(`figure ${f.number} failed:`, (e as Error).message.split('\n')[0]) }
    }
    if (failed.length) { process.exitCode = 1; console.error(`not made: ${failed.join(', ')}`) }
  } finally {
    await host.stop()
    await browser.close()
  }
}

main().catch((e) => { console.error(e); process.exit(1) })
