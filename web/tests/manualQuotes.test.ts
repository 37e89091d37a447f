// Every system text the manual quotes must be written, word for word, in the code of the host or the client,
// so that a reader can search for what the screen says and a changed message cannot leave the manual behind.
// A quoted sentence (ending in . ? or !) anywhere in the manual counts, and every quotation on the page of
// error messages; an ellipsis in a quotation stands for a value the code fills in.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { extname, join } from 'node:path'
import { describe, expect, it } from 'vitest'

const repo = join(__dirname, '../..')
const content = join(repo, 'web/content/manual')
const codeRoots = ['host/src', 'src', 'web/app']
const codeTypes = new Set(['.cpp', '.hpp', '.h', '.ts', '.vue', '.mjs', '.js'])

const squash = (s: string) => s.replace(/\s+/g, ' ')

/** Code text with escaped quotes unescaped and a text split over adjacent or added literals made whole again. */
const joined = (code: string) => squash(code.replace(/\\(['"])/g, '$1')).replace(/" ?"|' ?\+ ?'|" ?\+ ?"/g, '')

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return codeTypes.has(extname(name)) ? [joined(readFileSync(path, 'utf8'))] : []
  })
}

/** The quotations of one page's Markdown, outside code blocks and code spans. */
export function quotations(markdown: string): string[] {
  const prose = markdown.replace(/^---[\s\S]*?\n---\n/, '').replace(/```[\s\S]*?```/g, '').replace(/^( {4}|\t).*$/gm, '').replace(/`[^`\n]*`/g, '')
  return [...prose.matchAll(/"([^"\n]+)"/g)].map((m) => m[1]!)
}

/** Whether a quotation's pieces (split at each ellipsis) stand in one file of the code, in order. */
export function foundIn(files: string[], quote: string): boolean {
  const pieces = squash(quote).split('…').map((p) => p.trim()).filter((p) => p !== '')
  return files.some((text) => {
    let at = 0
    for (const piece of pieces) {
      const i = text.indexOf(piece, at)
      if (i < 0) return false
      at = i + piece.length
    }
    return true
  })
}

describe('the texts the manual quotes', () => {
  const files = codeRoots.flatMap((root) => sources(join(repo, root)))
  const pages = readdirSync(content).filter((f) => /^\d+-.+\.md$/.test(f))
  const quoted = pages.flatMap((page) => {
    const all = quotations(readFileSync(join(content, page), 'utf8'))
    return (page.endsWith('-error-messages.md') ? all : all.filter((q) => /[.?!]$/.test(q))).map((q) => ({ page, q }))
  })

  it('reads a quotation with its values left out', () => {
    const code = [squash('return {fmt::format("Port {} is in use. Stop what is using it, or pass {}.", e.port, flag)};')]
    expect(foundIn(code, 'Port … is in use. Stop what is using it, or pass ….')).toBe(true)
    expect(foundIn(code, 'Port … is in use. Stop it.')).toBe(false)
    expect(foundIn(code, 'Stop what is using it … Port')).toBe(false)
    const split = [joined('return fmt::format("The disk that holds {} would have less than 2 GB free. Tavrin "\n    "took none.", dir);')]
    expect(foundIn(split, 'The disk that holds … would have less than 2 GB free. Tavrin took none.')).toBe(true)
    expect(quotations('See "A thing." and `"Not this."`\n\n    "Nor this."\n```figure\nalt: "Nor."\n```\n')).toEqual(['A thing.'])
  })

  it('finds every one in the code of the host or the client', () => {
    expect(quoted.length).toBeGreaterThan(0)
    const missing = quoted.filter(({ q }) => !foundIn(files, q)).map(({ page, q }) => `${page}: "${q}"`)
    expect(missing).toEqual([])
  })
})
