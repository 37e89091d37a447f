#!/usr/bin/env node
// Rasterises icon.svg (Debian's rsvg-convert, package "librsvg2-bin") into the web root's
// icons, and packs favicon.ico from PNG images.
import { execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const pub = join(here, '../../web/public')
const svg = join(here, 'icon.svg')
const png = (size) => execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), svg])

const outputs = { 'favicon-32x32.png': 32, 'apple-touch-icon.png': 180, 'android-chrome-192x192.png': 192, 'android-chrome-512x512.png': 512 }
for (const [name, size] of Object.entries(outputs)) writeFileSync(join(pub, name), png(size))

// ICO: a directory of PNG images (supported by every current browser).
const images = [16, 32, 48].map((size) => ({ size, data: png(size) }))
const header = Buffer.alloc(6 + 16 * images.length)
header.writeUInt16LE(0, 0)
header.writeUInt16LE(1, 2)
header.writeUInt16LE(images.length, 4)
let offset = header.length
images.forEach(({ size, data }, i) => {
  const e = 6 + 16 * i
  header.writeUInt8(size, e)
  header.writeUInt8(size, e + 1)
  header.writeUInt16LE(1, e + 4)
  header.writeUInt16LE(32, e + 6)
  header.writeUInt32LE(data.length, e + 8)
  header.writeUInt32LE(offset, e + 12)
  offset += data.length
})
writeFileSync(join(pub, 'favicon.ico'), Buffer.concat([header, ...images.map((i) => i.data)]))
readFileSync(join(pub, 'favicon.ico'))
