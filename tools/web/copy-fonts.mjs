#!/usr/bin/env node
// Puts the two carried type faces (Latin subset) and their licences into the web root's
// assets/fonts/, from the @fontsource packages in web/node_modules. Nothing is fetched.
import { copyFileSync, mkdirSync, renameSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const web = join(dirname(fileURLToPath(import.meta.url)), '../../web')
const modules = join(web, 'node_modules')
const out = join(web, 'public/assets/fonts')

const faces = {
  'courier-prime': {
    from: '@fontsource/courier-prime',
    files: {
      'CourierPrime-Regular-latin.woff2': 'courier-prime-latin-400-normal.woff2',
      'CourierPrime-Bold-latin.woff2': 'courier-prime-latin-700-normal.woff2',
      'CourierPrime-Italic-latin.woff2': 'courier-prime-latin-400-italic.woff2',
      'CourierPrime-BoldItalic-latin.woff2': 'courier-prime-latin-700-italic.woff2',
    },
  },
  caveat: {
    from: '@fontsource-variable/caveat',
    files: { 'Caveat-Variable-latin.woff2': 'caveat-latin-wght-normal.woff2' },
  },
}

// Two build trees may run this at once: each file lands whole through a rename.
function place(src, dest) {
  const tmp = `${dest}.${process.pid}.tmp`
  copyFileSync(src, tmp)
  renameSync(tmp, dest)
}

for (const [dir, face] of Object.entries(faces)) {
  const target = join(out, dir)
  mkdirSync(target, { recursive: true })
  for (const [name, source] of Object.entries(face.files)) place(join(modules, face.from, 'files', source), join(target, name))
  place(join(modules, face.from, 'LICENSE'), join(target, 'LICENSE.txt'))
}
