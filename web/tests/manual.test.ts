import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { buildManual, ManualError } from '../modules/manual/pipeline'
import { drawableBy, manualFaceFiles } from '../modules/manual/typeface'
import { findManualPage, manualNeighbours, partMark } from '~/lib/manual/book'
import { manualClick, manualKey } from '~/lib/manual/navigation'
import { saveManualPdf } from '~/lib/manual/pdf'
import { fakeShell, installShell, removeWindow } from './support'

const content = join(__dirname, '../content/manual')
const drawable = drawableBy(manualFaceFiles(join(__dirname, '..')))
const build = (dir = content, version = '1.7.1') => buildManual({ dir, version, drawable, figureBase: '/_nuxt/manual/' })
const dirs: string[] = []
afterAll(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }) })

/** A copy of the real sources with one page's text changed. */
function changed(file: string, edit: (text: string) => string): string {
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-manual-'))
  dirs.push(dir)
  cpSync(content, dir, { recursive: true })
  writeFileSync(join(dir, file), edit(readFileSync(join(dir, file), 'utf8')))
  return dir
}

describe('the manual built from content/manual', () => {
  const { manual, figures } = build()

  it('has the pages in reading order, with their fields, folios and figures', () => {
    expect(manual.pages.map((p) => p.group).join(',')).toMatch(/^(front,)+(parts,)+(back,?)+$/)
    expect(manual.pages[0]!.folio).toBe('i')
    expect(manual.pages.find((p) => p.group === 'parts')!.folio).toBe('1')
    expect(manual.pages.flatMap((p) => p.figures)).toHaveLength(figures.length)
    expect(manual.revisions[0]!.rev).toBe('1.7.1')
    for (const p of manual.pages) expect(p.summary && p.title && p.short && p.html).toBeTruthy()
    expect(figures.every((f) => /^fig-[a-z0-9-]+\.[0-9a-f]{8}\.webp$/.test(f.name))).toBe(true)
  })

  it('writes the page vocabulary the viewer styles', () => {
    const cabinet = findManualPage(manual, 'the-cabinet')!
    expect(cabinet.html).toContain('<h2 id="sec-1-2"><span class="manual-secno">1.2</span> Creating a case file</h2>')
    expect(cabinet.sections[1]).toEqual({ id: 'sec-1-2', number: '1.2', text: 'Creating a case file', level: 2 })
    expect(cabinet.html).toMatch(/<figure class="manual-figure" id="fig-1-1" style="--fig-lines: \d+; --fig-w: [\d.]+em">/)
    expect(cabinet.html).toMatch(/<img src="\/_nuxt\/manual\/fig-[^"]+\.webp" alt="[^"]+" width="\d+" height="\d+" loading="lazy" decoding="async">/)
    const notation = findManualPage(manual, 'notation')!
    expect(notation.html).toContain('<p class="manual-notice__label">PROCEDURE:</p>')
    expect(notation.html).toMatch(/<a href="#manual-fn-[^"]+" id="manual-fnref-[^"]+"/)
    expect(notation.html).toContain('<h2 class="manual-notes__label" id="footnote-label">Notes</h2>')
    expect(notation.html).toMatch(/<svg class="manual-icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" fill="none" stroke="currentColor"[^>]*><path d="M12 5v14"><\/path>/)
    expect(notation.html).toContain('aria-label="Return to the text" class="data-footnote-backref">↑</a>')
    expect(notation.html).toMatch(/<a href="\/manual\/the-board" class="manual-pageref"><em>The Board<\/em><\/a>/)
    const glossary = findManualPage(manual, 'glossary')!
    expect(glossary.html).toMatch(/<strong id="term-case-file" class="manual-glossary__term">Case file<\/strong>/)
    expect(glossary.html).toMatch(/class="manual-glossary__folios"[\s\S]*?<a href="\/manual\/[a-z-]+#gloss-[a-z-]+" class="manual-glossary__folio">/)
    expect(findManualPage(manual, 'record-of-revisions')!.html).toContain('<th>REV</th><th>DATE</th><th>CHANGES</th>')
  })

  it.each([
    ['a missing field', '03-the-installation.md', (t: string) => t.replace(/^summary:.*\n/m, ''), /the field "summary" is missing/],
    ['a footnote without a definition', '03-the-installation.md', (t: string) => t + '\nSee this.[^nowhere]\n', /footnote \[\^nowhere\] has no definition/],
    ['a figure without its file', '03-the-installation.md', (t: string) => t.replace(/file: .*\.webp/, 'file: missing.webp'), /has no file figures\/missing\.webp/],
    ['a character the face cannot draw', '03-the-installation.md', (t: string) => t + '\nAn arrow → here.\n', /cannot draw "→" \(U\+2192\)/],
    ['a reference to no page', '03-the-installation.md', (t: string) => t + '\nSee [](page:nowhere).\n', /page "nowhere", which does not exist/],
    ['an undefined glossary word', '03-the-installation.md', (t: string) => t + '\nA [thing](term:thing).\n', /glossary does not define "thing"/],
    ['an icon the client does not have', '03-the-installation.md', (t: string) => t + '\nPress [](icon:nope).\n', /no icon "nope"/],
    ['a revision note the face cannot draw', 'revisions.md', (t: string) => t.replace(/^(- 1\.0\.0 \([^)]*\): ).*$/m, '$1Arrows → everywhere.'), /revisions\.md: the manual's type face cannot draw "→"/],
    ['a quotation that is no notice', '03-the-installation.md', (t: string) => t + '\n> Just quoted.\n', /not a notice/],
    ['a newest revision that is not the version', 'revisions.md', (t: string) => t.replace('- 1.7.1 (2026-12-13)', '- 1.7.2 (2026-12-13)'), /newest revision is 1\.7\.2, but the application is 1\.7\.1/],
  ])('refuses %s', (_what, file, edit, message) => {
    const dir = changed(file, edit)
    expect(() => build(dir)).toThrow(ManualError)
    expect(() => build(dir)).toThrow(message)
  })

  it('finds neighbours and marks in reading order', () => {
    const first = manual.pages[0]!.slug
    const last = manual.pages.at(-1)!.slug
    expect(manualNeighbours(manual, first).previous).toBeNull()
    expect(manualNeighbours(manual, last).next).toBeNull()
    expect(manualNeighbours(manual, 'print')).toEqual({ previous: null, next: null })
    expect(manualNeighbours(manual, 'the-board').previous!.slug).toBe('the-cabinet')
    expect(partMark(findManualPage(manual, 'the-board')!)).toBe('§ 2')
    expect(partMark(findManualPage(manual, 'glossary')!)).toBe('')
  })
})

describe('the manual takes over', () => {
  const click = { button: 0, modified: false, handled: false, download: false }
  it.each([
    [{ ...click, href: '#fig-3-4' }, { kind: 'anchor', id: 'fig-3-4' }],
    [{ ...click, href: '#sec%2D1' }, { kind: 'anchor', id: 'sec-1' }],
    [{ ...click, href: '/manual/the-board' }, { kind: 'route', to: '/manual/the-board' }],
    [{ ...click, href: '/manual/Tavrin-Field-Manual-1.7.1.pdf', download: true }, { kind: 'browser' }],
    [{ ...click, href: '/folders' }, { kind: 'browser' }],
    [{ ...click, href: '/manual/x', modified: true }, { kind: 'browser' }],
    [{ ...click, href: '/manual/x', button: 1 }, { kind: 'browser' }],
    [{ ...click, href: '/manual/x', handled: true }, { kind: 'browser' }],
    [{ ...click, href: null }, { kind: 'browser' }],
  ])('click %j', (facts, action) => expect(manualClick(facts)).toEqual(action))

  const key = { meta: false, ctrl: false, alt: false, editable: false }
  it.each([
    [{ ...key, key: 'Escape' }, 'contents'],
    [{ ...key, key: 'ArrowLeft' }, 'previous'],
    [{ ...key, key: 'ArrowRight' }, 'next'],
    [{ ...key, key: 'ArrowRight', ctrl: true }, null],
    [{ ...key, key: 'ArrowRight', editable: true }, null],
    [{ ...key, key: 'a' }, null],
  ])('key %j', (facts, action) => expect(manualKey(facts)).toBe(action))
})

describe('the PDF note in the desktop window', () => {
  afterAll(() => removeWindow())
  it.each([['a chosen path', '/home/o/manual.pdf', ['save_manual_pdf']], ['a cancelled dialog', null, []]])('with %s', async (_what, chosen, sent) => {
    const shell = fakeShell({ save_manual_pdf: (args) => { expect(args).toEqual({ fileName: 'Tavrin-Field-Manual-1.7.1.pdf', destination: chosen }) } })
    let asked: unknown = null
    shell.saveDialog = async (options) => { asked = options; return chosen }
    installShell(shell)
    await saveManualPdf('Tavrin-Field-Manual-1.7.1.pdf')
    expect(asked).toEqual({ title: 'Save the field manual', defaultPath: 'Tavrin-Field-Manual-1.7.1.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] })
    expect(shell.calls).toEqual(sent)
  })
  it('does not report a failed copy', async () => {
    const shell = fakeShell({ save_manual_pdf: () => { throw new Error('Cannot write /x: denied') } })
    shell.saveDialog = async () => '/x'
    installShell(shell)
    await expect(saveManualPdf('Tavrin-Field-Manual-1.7.1.pdf')).resolves.toBeUndefined()
  })
})
