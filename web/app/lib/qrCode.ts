// A QR code as vector path data: level L, one module of quiet zone, one unit per module.
import { encode } from 'uqr'

export function qrPath(text: string): { size: number; path: string } {
  const qr = encode(text, { ecc: 'L', border: 1, boostEcc: false })
  let path = ''
  qr.data.forEach((row, y) => row.forEach((dark, x) => { if (dark) path += `M${x} ${y}h1v1h-1z` }))
  return { size: qr.size, path }
}
