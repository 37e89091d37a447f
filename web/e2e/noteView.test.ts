import { join } from 'node:path'
import { build } from 'esbuild'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser } from './harness'

// The shown note's DOM, rendered in Chromium from a document, against what the editor would show.
let browser: Browser
let page: Page

const entry = `
import { noteViewKit, renderNote } from './app/lib/richText/noteView'
window.show = (json, query) => {
  const el = document.createElement('div')
  el.appendChild(renderNote(noteViewKit().schema.nodeFromJSON(json), query, document))
  return el.innerHTML
}`

beforeAll(async () => {
  const out = await build({ stdin: { contents: entry, resolveDir: join(__dirname, '..'), loader: 'ts' }, bundle: true, write: false, format: 'iife' })
  browser = await launchBrowser()
  page = await browser.newPage()
  await page.setContent('<!doctype html><body></body>')
  await page.addScriptTag({ content: out.outputFiles[0]!.text })
})
afterAll(async () => { await browser?.close() })

const show = (content: object[], query = '') => page.evaluate(([c, q]) => (window as unknown as { show: (j: object, q: string) => string }).show({ type: 'doc', content: c }, q as string), [content, query] as const)
const t = (text: string, ...marks: object[]) => ({ type: 'text', text, ...(marks.length ? { marks } : {}) })
const p = (...content: object[]) => ({ type: 'paragraph', content })
const link = (href: string) => ({ type: 'link', attrs: { href } })
const hit = (s: string) => `<span class="tavrin-search-hit">${s}</span>`

describe('a shown note', () => {
  it.each([
    ['blocks and marks', [{ type: 'heading', attrs: { level: 2 }, content: [t('Plan')] }, p(t('at '), t('noon', { type: 'bold' }))],
      '', '<h2>Plan</h2><p>at <strong>noon</strong></p>'],
    // Lines the editor keeps open: an empty paragraph, a trailing hard break, code ending in a newline.
    ['lines that would collapse', [p(t('a')), p(), p(t('b'), { type: 'hardBreak' }), { type: 'codeBlock', content: [t('x\n')] }],
      '', '<p>a</p><p><br></p><p>b<br><br></p><pre><code>x\n<br></code></pre>'],
    ['nested blocks', [{ type: 'bulletList', content: [{ type: 'listItem', content: [p()] }] }, { type: 'blockquote', content: [p(t('q'))] }],
      '', '<ul><li><p><br></p></li></ul><blockquote><p>q</p></blockquote>'],
    ['only safe links', [p(t('bad', link('javascript:alert(1)')), t(' '), t('good', link('https://example.org/')), t(' '), t('data', link('data:text/html,x')))],
      '', '<p><span class="rich-text__unlinked">bad</span> <a href="https://example.org/" target="_blank" rel="noopener noreferrer nofollow">good</a> <span class="rich-text__unlinked">data</span></p>'],
    ['hits inside each run, never across two', [p(t('Find the AB'), t('ab', { type: 'bold' }), t('x')), p(t('a'), t('b', { type: 'italic' }))],
      'ab', `<p>Find the ${hit('AB')}<strong>${hit('ab')}</strong>x</p><p>a<em>b</em></p>`],
    ['hits that do not overlap', [p(t('aaaaa'))], 'aa', `<p>${hit('aa')}${hit('aa')}a</p>`],
    ['a query too short to mark', [p(t('aaaaa'))], ' a ', '<p>aaaaa</p>'],
    ['hits where lower-casing changes the length', [p(t('İSTANBUL a😀X'))], 'i̇s', `<p>${hit('İS')}TANBUL a😀X</p>`],
    ['hits inside a link', [p(t('see docs', link('https://example.org/')))], 'docs',
      `<p><a href="https://example.org/" target="_blank" rel="noopener noreferrer nofollow">see ${hit('docs')}</a></p>`],
  ] as [string, object[], string, string][])('%s', async (_what, content, query, html) => {
    expect(await show(content, query)).toBe(html)
  })
})
