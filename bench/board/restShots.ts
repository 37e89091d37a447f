// Screenshots of a seeded board at rest after wheel zooms out to 60 %, 30 % and 18 % and back in to 100 % (one Ctrl-wheel step a frame,
// as a hand's, then 2.5 s of rest), and their difference from a second client's. Shows whether the look at rest of
// two builds is the same pixel for pixel.
//
//   cd web && TAVRIN_WEB_ROOT=/tmp/a SHOTS=a npx jiti ../bench/board/restShots.ts
//   TAVRIN_WEB_ROOT=/tmp/b SHOTS=b AGAINST=a npx jiti ../bench/board/restShots.ts   # writes /tmp/rest-shots-b-*.png
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { launchBrowser, startHost } from '../../web/e2e/harness'
import { openBoardPeer } from '../../web/e2e/boardPeer'

const name = process.env.SHOTS ?? 'x'
const against = process.env.AGAINST
// SHOTS_KIND=event seeds that kind instead of labels (undated events show their form).
const kind = process.env.SHOTS_KIND ?? 'label'
const host = await startHost()
const peer = await openBoardPeer(host, 'shots')
peer.model.transact(() => {
  for (let i = 0; i < 120; i++) peer.model.createObject({ id: `r${i}`, type: kind, x: (i % 12) * 720, y: Math.floor(i / 12) * 640, content: `Label ${i}` })
  for (let t = 0; t < 200; t++) {
    const a = (t * 7) % 120
    const b = (a + 1 + (t % 3) * 12) % 120
    peer.model.createConnection({ id: `t${t}`, sourceObjectId: `r${a}`, sourcePinId: `r${a}-pin-top-left`, targetObjectId: `r${b}`, targetPinId: `r${b}-pin-top-left`, style: (['red', 'twine', 'chalk', 'dashed'] as const)[t % 4] })
  }
})
const browser = await launchBrowser()
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
await page.goto(`${host.url}/board/shots`)
await page.locator('[data-testid="board"][data-status="ready"]').waitFor({ timeout: 60000 })
await page.locator('[data-board-record], [data-testid="far-canvas"]').first().waitFor({ state: 'attached', timeout: 30000 })
await page.waitForTimeout(1000)

const zoomTo = (z: number) => page.evaluate(async (z) => {
  const el = document.querySelector('[data-testid="board-world"]') as HTMLElement
  const board = document.querySelector('[data-testid="board"]') as HTMLElement
  const r = board.getBoundingClientRect()
  const scale = () => Number(/scale\(([\d.]+)\)/.exec(el.style.transform)?.[1] ?? 1)
  const frame = () => new Promise((f) => requestAnimationFrame(f))
  for (let i = 0; i < 400 && Math.abs(Math.log(scale() / z)) > 0.01; i++) {
    const d = Math.max(-8, Math.min(8, -Math.log(z / scale()) / 0.01))
    board.dispatchEvent(new WheelEvent('wheel', { deltaY: d, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
    await frame()
  }
  return scale()
}, z)

const differ = (a: Buffer, b: Buffer, channel: number) => page.evaluate(async ([a, b, channel]) => {
  const pixels = async (b64: string) => {
    const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob())
    const g = new OffscreenCanvas(img.width, img.height).getContext('2d')!
    g.drawImage(img, 0, 0)
    return g.getImageData(0, 0, img.width, img.height)
  }
  const [x, y] = [await pixels(a as string), await pixels(b as string)]
  let n = 0
  for (let i = 0; i < x.data.length; i += 4) {
    for (let k = 0; k < 3; k++) if (Math.abs(x.data[i + k]! - y.data[i + k]!) > (channel as number)) { n++; break }
  }
  return n / (x.width * x.height)
}, [a.toString('base64'), b.toString('base64'), channel] as const)

// From 100 % (the board opens framed to its records).
await zoomTo(1)
await page.waitForTimeout(1500)
for (const z of [0.6, 0.3, 0.18, 1]) {
  const at = await zoomTo(z)
  await page.waitForTimeout(2500)
  const shot = await page.screenshot()
  const file = `/tmp/rest-shots-${name}-${Math.round(z * 100)}.png`
  writeFileSync(file, shot)
  const other = against && `/tmp/rest-shots-${against}-${Math.round(z * 100)}.png`
  const diff = other && existsSync(other)
    ? ` against ${against}: ${(100 * await differ(shot, readFileSync(other), 0)).toFixed(3)} % differ, ${(100 * await differ(shot, readFileSync(other), 24)).toFixed(3)} % by more than 24`
    : ''
  console.log(`${Math.round(z * 100)} % (at ${at.toFixed(3)}): ${file}${diff}`)
}
await browser.close()
peer.close()
await host.close()
