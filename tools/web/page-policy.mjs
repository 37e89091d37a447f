// Script hashes of a built web root and each page's content security policy.
import { createHash } from 'node:crypto'
import { directives } from './window-config.mjs'

export const sourceHash = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`

const SCRIPT = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi

/** The texts of a page's inline script elements; throws on a script element it cannot read. */
export function inlineScripts(html, where) {
  const opened = (html.match(/<script\b/gi) ?? []).length
  const found = [...html.matchAll(SCRIPT)]
  if (found.length !== opened) throw new Error(`${where}: ${opened - found.length} script element(s) the embed step cannot read`)
  return found.filter(([, attrs]) => !/\bsrc\s*=/i.test(attrs)).map(([, , body]) => body)
}

/** {path -> policy} for every page; `files` maps a path ("/index.html") to its bytes. */
export function pagePolicies(files) {
  const scriptFiles = [...files.keys()].filter((p) => /\.m?js$/.test(p)).sort().map((p) => sourceHash(files.get(p)))
  const policies = new Map()
  for (const [path, bytes] of files) {
    if (!path.endsWith('.html')) continue
    const inline = [...new Set(inlineScripts(bytes.toString('utf8'), path).map(sourceHash))]
    const policy = directives.map(([name, sources]) =>
      name === 'script-src' ? `${name} ${[sources, ...scriptFiles, ...inline].join(' ')}` : `${name} ${sources}`).join('; ')
    // The check the desktop window relies on: every inline script of the page is in its policy.
    for (const body of inlineScripts(bytes.toString('utf8'), path)) {
      if (!policy.includes(sourceHash(body))) throw new Error(`${path}: an inline script has no hash in the page's policy`)
    }
    policies.set(path, policy)
  }
  return policies
}
