#!/usr/bin/env node
// Draws the seven board textures procedurally and encodes them with Debian's cwebp
// (package "webp"). Output: web/public/board/*.webp. Deterministic: same bytes every run.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const out = join(dirname(fileURLToPath(import.meta.url)), '../../web/public/board')
mkdirSync(out, { recursive: true })
const work = mkdtempSync(join(tmpdir(), 'textures-'))

function rng(seed) {
  let s = seed >>> 0
  return () => {
    s = (s + 1831565813) >>> 0
    let t = Math.imul(s ^ (s >>> 15), s | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

/** Value noise that tiles with the given period (in lattice cells). */
function tiledNoise(period, seed) {
  const r = rng(seed)
  const lattice = Float32Array.from({ length: period * period }, () => r())
  const at = (x, y) => lattice[((y % period) + period) % period * period + (((x % period) + period) % period)]
  const fade = (t) => t * t * (3 - 2 * t)
  return (x, y) => {
    const xi = Math.floor(x), yi = Math.floor(y)
    const u = fade(x - xi), v = fade(y - yi)
    const a = at(xi, yi), b = at(xi + 1, yi), c = at(xi, yi + 1), d = at(xi + 1, yi + 1)
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v
  }
}

/** Octaves of tiling noise over an image of `size` px, in [0, 1]. */
function fractal(size, base, octaves, seed) {
  const layers = Array.from({ length: octaves }, (_, i) => ({ n: tiledNoise(base << i, seed + i), f: (base << i) / size, w: 0.5 ** i }))
  const total = layers.reduce((s, l) => s + l.w, 0)
  return (x, y) => layers.reduce((s, l) => s + l.n(x * l.f, y * l.f) * l.w, 0) / total
}

function image(name, size, channels, pixel, quality) {
  const data = Buffer.alloc(size * size * channels)
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const px = pixel(x, y)
    const o = (y * size + x) * channels
    for (let c = 0; c < channels; c++) data[o + c] = Math.max(0, Math.min(255, Math.round(px[c])))
  }
  const header = channels === 4
    ? `P7\nWIDTH ${size}\nHEIGHT ${size}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`
    : `P6\n${size} ${size}\n255\n`
  const src = join(work, `${name}.${channels === 4 ? 'pam' : 'ppm'}`)
  writeFileSync(src, Buffer.concat([Buffer.from(header), data]))
  execFileSync('cwebp', ['-quiet', '-q', String(quality), '-m', '6', ...(channels === 4 ? ['-exact', '-alpha_q', '100'] : []), src, '-o', join(out, `${name}.webp`)])
}

// Paper: warm off-white with soft clouding and fine fibres.
{
  const cloud = fractal(2048, 8, 4, 11), fibre = fractal(2048, 256, 2, 12)
  image('paper', 2048, 3, (x, y) => {
    const v = 236 + (cloud(x, y) - 0.5) * 18 + (fibre(x, y) - 0.5) * 10
    return [v + 3, v, v - 8]
  }, 72)
}

// Grain: fine neutral noise around mid grey, for soft-light blending.
{
  const r = rng(21)
  const cells = Float32Array.from({ length: 96 * 96 }, () => r())
  image('grain', 96, 3, (x, y) => { const v = 128 + (cells[y * 96 + x] - 0.5) * 70; return [v, v, v] }, 80)
}

// Veneer: long vertical grain, warped rings, tiling both ways.
{
  const warp = fractal(2048, 4, 3, 31), streak = fractal(2048, 64, 3, 32), pores = fractal(2048, 512, 1, 33)
  image('veneer', 2048, 3, (x, y) => {
    const ring = Math.sin((x / 2048) * Math.PI * 2 * 36 + warp(x, y) * 6)
    const t = 0.5 + 0.16 * ring + (streak(x * 4 % 2048, y / 4) - 0.5) * 0.45 + (pores(x, y) - 0.5) * 0.12
    return [86 + t * 62, 60 + t * 42, 42 + t * 26]
  }, 70)
}

// Roughness mask: grey mottling.
{
  const n = fractal(1024, 16, 4, 41)
  image('veneer_mask', 1024, 3, (x, y) => { const v = 60 + n(x, y) * 140; return [v, v, v] }, 70)
}

// Spotlight: a soft white pool fading to black.
image('veneer_spotlight', 1024, 3, (x, y) => {
  const d = Math.hypot(x - 512, y - 512) / 512
  const v = 255 * Math.max(0, 1 - d) ** 1.8
  return [v, v * 0.97, v * 0.9]
}, 85)

// Light from above: bright along the top edge, even across, so it repeats horizontally.
image('top_highlight', 1024, 3, (_x, y) => { const v = 255 * Math.max(0, 1 - y / 700) ** 2.2; return [v, v * 0.98, v * 0.94] }, 85)

// Push pin: a red glossy head over a short steel point, soft shadow, seen from above. The head's radius is 7.5 px
// when the picture is drawn 56 px wide (21.4 of 160), so a pin at a card's corner leaves its text readable.
image('pin', 160, 4, (x, y) => {
  const shadow = Math.max(0, 1 - Math.hypot(x - 86, y - 88) / 30)
  let px = [0, 0, 0, 120 * shadow ** 1.5]
  const dn = Math.hypot(x - 80, y - 80)
  if (dn < 6) px = [150, 152, 158, 255]
  const dh = Math.hypot(x - 79, y - 78) / 21.4
  if (dh < 1) {
    const light = Math.max(0, 1 - Math.hypot(x - 72, y - 70) / 17)
    const edge = Math.min(1, (1 - dh) * 6)
    const shade = 0.55 + 0.45 * (1 - dh ** 2)
    px = [196 * shade + 70 * light ** 2, 32 * shade + 80 * light ** 3, 36 * shade + 80 * light ** 3, 255 * edge + px[3] * (1 - edge)]
  }
  return px
}, 90)

rmSync(work, { recursive: true, force: true })
