// The starter poster's code square: it only looks like a code and encodes nothing.

export const POSTER_QR_SIZE = 21

const inCornerZone = (x: number, y: number) => (x < 8 && y < 8) || (x >= 13 && y < 8) || (x < 8 && y >= 13)

function finderCell(x: number, y: number): boolean {
  const dx = x >= 13 ? x - 14 : x
  const dy = y >= 13 ? y - 14 : y
  if (dx < 0 || dy < 0 || dx > 6 || dy > 6) return false
  const ring = Math.min(dx, dy, 6 - dx, 6 - dy)
  return ring !== 1
}

/** Rows of dark (true) and light cells. */
export function posterQr(): boolean[][] {
  const cells = Array.from({ length: POSTER_QR_SIZE }, () => Array<boolean>(POSTER_QR_SIZE).fill(false))
  let x = 7
  for (let col = 0; col < POSTER_QR_SIZE; col++) {
    for (let row = 0; row < POSTER_QR_SIZE; row++) {
      if (inCornerZone(col, row)) { cells[row]![col] = finderCell(col, row); continue }
      x = (Math.imul(x, 1103515245) + 12345) >>> 0
      cells[row]![col] = x / 4294967296 > 0.52
    }
  }
  return cells
}

/** One path of unit squares over a square of `size` units. */
export function qrPath(cells: boolean[][], size = 60): string {
  const c = size / cells.length
  const r = (v: number) => Math.round(v * 1000) / 1000
  let d = ''
  cells.forEach((row, y) => row.forEach((dark, x) => { if (dark) d += `M${r(x * c)} ${r(y * c)}h${r(c)}v${r(c)}h${r(-c)}z` }))
  return d
}
