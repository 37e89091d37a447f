// Builds the manual's data from its Markdown sources under content/manual, and refuses a source that
// breaks the manual's rules. The source format:
//
//   NN-slug.md     one page; front matter between "---" lines: slug, group (front|parts|back), part (parts
//                  only), title, short (optional), summary. Body in GitHub-flavoured Markdown, plus:
//                    ## 1.2 Heading            a numbered section (id "sec-1-2"); "## Heading": id from the text
//                    [case files](term:case-file)   a glossary word (the glossary page defines "**Case file**")
//                    [](page:the-board)        a reference to a page, set as its title
//                    [](fig:1-2)               "Figure 1-2"
//                    [](icon:cabinet)          a control's icon drawn inline (the client's own icons)
//                    > NOTE: / CAUTION: / PROCEDURE:   a notice (a procedure holds a numbered list)
//                    text[^name] + [^name]: ...        a footnote (names are unique in the whole manual)
//                    ```figure ... ```         a figure: number, file (under figures/), alt, width, height,
//                                              lines, w, caption, and "mark: left top [below] text" lines
//                    ```revisions```           the record of revisions, made from revisions.md
//   revisions.md   "- 1.7.1 (2026-12-13): One sentence." per revision, newest first
//   figures/*.webp the figures' pictures
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { unified } from 'unified'
import remarkParse from 'remark-parse'
import remarkGfm from 'remark-gfm'
import remarkRehype from 'remark-rehype'
import rehypeStringify from 'rehype-stringify'
import type { Manual, ManualGroup, ManualPage, ManualRevision, ManualSection } from '../../app/lib/manual/types'
import { manualIdentity, manualLabels, manualPdfName } from '../../app/lib/manual/labels'
import { FILLED_ICONS, ICONS, isIconName } from '../../app/lib/icons'

export class ManualError extends Error {}

export interface ManualSources {
  dir: string
  version: string
  /** Code points the manual's type face draws; text outside them is refused. */
  drawable: Set<number>
  /** Where the figures are served: "/_nuxt/manual/" and so on. */
  figureBase: string
}

export interface ManualFigureFile { source: string, name: string }

export interface ManualBuild { manual: Manual, figures: ManualFigureFile[] }

// deno-lint-ignore no-explicit-any
type Node = any

const LINES_PER_PAGE = 40
const MEASURE = 80
const GROUPS: ManualGroup[] = ['front', 'parts', 'back']
const NOTICES = { 'PROCEDURE:': 'procedure', 'CAUTION:': 'caution', 'NOTE:': 'note' } as const

export const slugify = (text: string) => text.toLowerCase().replace(/['’]/g, '').replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '')

function frontMatter(file: string, text: string): { fields: Record<string, string>, body: string } {
  const m = /^---\n([\s\S]*?)\n---\n?/.exec(text)
  if (!m) throw new ManualError(`${file}: no front matter`)
  const fields: Record<string, string> = {}
  for (const line of m[1]!.split('\n')) {
    if (!line.trim()) continue
    const kv = /^(\w+):\s*(.*)$/.exec(line)
    if (!kv) throw new ManualError(`${file}: cannot read the front matter line "${line}"`)
    fields[kv[1]!] = kv[2]!.trim()
  }
  return { fields, body: text.slice(m[0].length) }
}

export function readRevisions(text: string): ManualRevision[] {
  return text.split('\n').filter((l) => l.startsWith('- ')).map((line) => {
    const m = /^- (\d+\.\d+\.\d+) \((\d{4}-\d{2}-\d{2})\): (.+)$/.exec(line.trim())
    if (!m) throw new ManualError(`revisions.md: cannot read "${line}"`)
    return { rev: m[1]!, date: m[2]!, changes: m[3]! }
  })
}

export function roman(n: number): string {
  const digits: [number, string][] = [[10, 'x'], [9, 'ix'], [5, 'v'], [4, 'iv'], [1, 'i']]
  let out = ''
  for (const [v, s] of digits) while (n >= v) { out += s; n -= v }
  return out
}

const text = (value: string): Node => ({ type: 'text', value })
const el = (tagName: string, properties: Record<string, unknown>, children: Node[] = []): Node => ({ type: 'element', tagName, properties, children })

function plain(node: Node): string {
  if (node.type === 'text' || node.type === 'inlineCode') return node.value
  return (node.children ?? []).map(plain).join('')
}

function walk(node: Node, fn: (node: Node, parent: Node | null) => void, parent: Node | null = null) {
  fn(node, parent)
  for (const child of node.children ?? []) walk(child, fn, node)
}

interface Figure { number: string, file: string, alt: string, width: number, height: number, lines: number, w: number, caption: string, marks: { left: number, top: number, below: boolean, text: string }[] }

function readFigure(where: string, source: string): Figure {
  const fields: Record<string, string> = {}
  const marks: Figure['marks'] = []
  for (const line of source.split('\n')) {
    if (!line.trim()) continue
    const kv = /^(\w+):\s*(.*)$/.exec(line)
    if (!kv) throw new ManualError(`${where}: cannot read the figure line "${line}"`)
    if (kv[1] === 'mark') {
      const m = /^(\d+(?:\.\d+)?)\s+(\d+(?:\.\d+)?)\s+(below\s+)?(.+)$/.exec(kv[2]!)
      if (!m) throw new ManualError(`${where}: a figure mark reads "left top [below] text", not "${kv[2]}"`)
      marks.push({ left: Number(m[1]), top: Number(m[2]), below: !!m[3], text: m[4]! })
    } else fields[kv[1]!] = kv[2]!.trim()
  }
  for (const key of ['number', 'file', 'alt', 'width', 'height', 'lines', 'w', 'caption']) {
    if (!fields[key]) throw new ManualError(`${where}: the figure has no "${key}"`)
  }
  return {
    number: fields.number!, file: fields.file!, alt: fields.alt!, width: Number(fields.width), height: Number(fields.height),
    lines: Number(fields.lines), w: Number(fields.w), caption: fields.caption!, marks,
  }
}

interface Draft {
  file: string
  page: Omit<ManualPage, 'html' | 'lines' | 'folio'>
  tree: Node
  terms: string[]
  lines: number
}

interface Context {
  sources: ManualSources
  titles: Map<string, string>
  figureFiles: Map<string, ManualFigureFile>
  footnotes: Map<string, string>
  revisions: ManualRevision[]
}

function figureHast(ctx: Context, where: string, fig: Figure): Node {
  const source = join(ctx.sources.dir, 'figures', fig.file)
  if (!existsSync(source)) throw new ManualError(`${where}: figure ${fig.number} has no file figures/${fig.file}`)
  let served = ctx.figureFiles.get(source)
  if (!served) {
    const hash = createHash('sha256').update(readFileSync(source)).digest('hex').slice(0, 8)
    served = { source, name: `fig-${fig.file.replace(/\.webp$/, '')}.${hash}.webp` }
    ctx.figureFiles.set(source, served)
  }
  const marks = fig.marks.map((m, i) => el('span', {
    className: ['manual-figure__mark', ...(m.below ? ['manual-figure__mark--below'] : [])],
    style: `left: ${m.left}%; top: ${m.top}%`,
  }, [text(String(i + 1))]))
  return el('figure', { className: ['manual-figure'], id: `fig-${fig.number}`, style: `--fig-lines: ${fig.lines}; --fig-w: ${fig.w}em` }, [
    el('div', { className: ['manual-figure__plate'] }, [
      el('div', { className: ['manual-figure__picture'] }, [
        el('img', { src: ctx.sources.figureBase + served.name, alt: fig.alt, width: fig.width, height: fig.height, loading: 'lazy', decoding: 'async' }),
        ...marks,
      ]),
    ]),
    el('figcaption', {}, [el('span', { className: ['manual-figure__label'] }, [text(`${manualLabels.figure} ${fig.number}`)]), text(' ' + fig.caption)]),
    ...(fig.marks.length ? [el('ol', { className: ['manual-figure__key'] }, fig.marks.map((m) => el('li', {}, [text(m.text)])))] : []),
  ])
}

function revisionsHast(ctx: Context): Node {
  const cell = (tag: string, value: string) => el(tag, {}, [text(value)])
  return el('table', {}, [
    el('thead', {}, [el('tr', {}, [cell('th', 'REV'), cell('th', 'DATE'), cell('th', 'CHANGES')])]),
    el('tbody', {}, ctx.revisions.map((r) => el('tr', {}, [cell('td', r.rev), cell('td', r.date), cell('td', r.changes)]))),
  ])
}

/** The Markdown of one page, turned into the vocabulary the viewer styles. */
function shapeTree(ctx: Context, draft: Draft) {
  const { file, page } = draft
  const seenTerms = new Set<string>()
  walk(draft.tree, (node, parent) => {
    if (node.type === 'heading') {
      const label = plain(node).trim()
      if (node.depth !== 2) throw new ManualError(`${file}: "${label}": pages use level-2 headings only`)
      const numbered = /^(\d+)\.(\d+)\s+(.+)$/.exec(label)
      if (numbered && Number(numbered[1]) !== page.part) throw new ManualError(`${file}: section ${numbered[1]}.${numbered[2]} is not of part ${page.part}`)
      const id = numbered ? `sec-${numbered[1]}-${numbered[2]}` : slugify(label)
      page.sections.push({ id, number: numbered ? `${numbered[1]}.${numbered[2]}` : null, text: numbered ? numbered[3]! : label, level: 2 })
      node.data = { hProperties: { id }, ...(numbered ? { hChildren: [el('span', { className: ['manual-secno'] }, [text(`${numbered[1]}.${numbered[2]}`)]), text(' ' + numbered[3])] } : {}) }
    } else if (node.type === 'link') {
      const m = /^(term|page|fig|icon):(.+)$/.exec(node.url)
      if (!m) return
      const [, kind, target] = m
      if (kind === 'term') {
        const first = !seenTerms.has(target!)
        seenTerms.add(target!)
        draft.terms.push(target!)
        node.data = { hProperties: { className: ['manual-glossref'], ...(first ? { id: `gloss-${target}-${page.slug}` } : {}) } }
        node.url = `/manual/glossary#term-${target}`
      } else if (kind === 'page') {
        const title = ctx.titles.get(target!)
        if (!title) throw new ManualError(`${file}: a reference to the page "${target}", which does not exist`)
        node.url = `/manual/${target}`
        node.data = { hProperties: { className: ['manual-pageref'] }, hChildren: [el('em', {}, [text(title)])] }
      } else if (kind === 'icon') {
        if (!isIconName(target!)) throw new ManualError(`${file}: the client has no icon "${target}"`)
        Object.assign(node, { type: 'tavrinBlock', block: el('svg', {
          className: ['manual-icon'], viewBox: '0 0 24 24', width: 24, height: 24, ariaHidden: 'true', fill: FILLED_ICONS.has(target) ? 'currentColor' : 'none',
          stroke: 'currentColor', strokeWidth: 2, strokeLinecap: 'round', strokeLinejoin: 'round',
        }, ICONS[target].map((d) => el('path', { d }))) })
      } else if (kind === 'fig') {
        node.url = `#fig-${target}`
        node.data = { hProperties: { className: ['manual-figref'] }, hChildren: [text(`Figure ${target}`)] }
      }
    } else if (node.type === 'code' && node.lang === 'figure') {
      const fig = readFigure(`${file}: figure`, node.value)
      page.figures.push(fig.number)
      draft.lines += 1 + fig.lines + 2 + fig.marks.length + 4
      for (const value of [fig.alt, fig.caption, ...fig.marks.map((m) => m.text)]) checkDrawable(ctx, `${file}: figure ${fig.number}`, value)
      // A figure stands alone, not inside a <pre>.
      Object.assign(node, { type: 'tavrinBlock', block: figureHast(ctx, file, fig) })
    } else if (node.type === 'code' && node.lang === 'revisions') {
      draft.lines += ctx.revisions.length * 2 + 2
      Object.assign(node, { type: 'tavrinBlock', block: revisionsHast(ctx) })
    } else if (node.type === 'blockquote') {
      const lead = node.children[0]
      const first = lead?.type === 'paragraph' ? lead.children[0] : null
      const label = first?.type === 'text' ? Object.keys(NOTICES).find((l) => first.value.startsWith(l)) : undefined
      if (!label) throw new ManualError(`${file}: a quotation that is not a notice (start it with NOTE:, CAUTION: or PROCEDURE:)`)
      const kind = NOTICES[label as keyof typeof NOTICES]
      const rest = first.value.slice(label.length).replace(/^\s+/, '')
      const restChildren = [...(rest ? [{ ...first, value: rest }] : []), ...lead.children.slice(1)]
      node.data = { hName: 'div', hProperties: { className: ['manual-notice', `manual-notice--${kind}`] } }
      node.children = [
        { type: 'paragraph', data: { hProperties: { className: ['manual-notice__label'] } }, children: [text(label)] },
        ...(restChildren.length ? [{ type: 'paragraph', children: restChildren }] : []),
        ...node.children.slice(1),
      ]
      if (kind === 'procedure' && !node.children.some((c: Node) => c.type === 'list' && c.ordered)) {
        throw new ManualError(`${file}: a procedure without a numbered list of steps`)
      }
    } else if (node.type === 'text' && /\[\^[^\]]+\]/.test(node.value)) {
      throw new ManualError(`${file}: the footnote ${/\[\^[^\]]+\]/.exec(node.value)![0]} has no definition`)
    } else if (node.type === 'footnoteDefinition') {
      const owner = ctx.footnotes.get(node.identifier)
      if (owner && owner !== page.slug) throw new ManualError(`${file}: the footnote name "${node.label}" is used on ${owner} already`)
      ctx.footnotes.set(node.identifier, page.slug)
    }
    if (['paragraph', 'listItem', 'tableRow'].includes(node.type) && parent?.type !== 'listItem') {
      draft.lines += Math.max(1, Math.ceil(plain(node).length / MEASURE)) + 1
    } else if (node.type === 'heading') draft.lines += 3
  })
}

function checkDrawable(ctx: Context, where: string, value: string) {
  for (const ch of value) {
    const cp = ch.codePointAt(0)!
    if (cp === 0x0a || cp === 0x09 || ctx.sources.drawable.has(cp)) continue
    throw new ManualError(`${where}: the manual's type face cannot draw "${ch}" (U+${cp.toString(16).toUpperCase().padStart(4, '0')})`)
  }
}

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm)

const toHtml = unified()
  .use(remarkRehype, {
    clobberPrefix: 'manual-',
    footnoteLabel: manualLabels.notesLabel,
    footnoteLabelTagName: 'h2',
    footnoteLabelProperties: { className: ['manual-notes__label'] },
    footnoteBackContent: manualLabels.backref,
    footnoteBackLabel: manualLabels.backrefLabel,
    handlers: { tavrinBlock: (_state: unknown, node: Node) => node.block },
  } as never)
  .use(rehypeStringify)

function folios(drafts: Draft[]): string[] {
  let front = 1
  let body = 1
  return drafts.map((d) => {
    const pages = Math.max(1, Math.ceil(d.lines / LINES_PER_PAGE))
    if (d.page.group === 'front') { const f = roman(front); front += pages; return f }
    const f = String(body); body += pages; return f
  })
}

function glossaryFolios(ctx: Context, glossary: Draft, drafts: Draft[], folio: Map<string, string>) {
  const defined = new Set<string>()
  glossary.tree.children = glossary.tree.children.flatMap((node: Node) => {
    const lead = node.type === 'paragraph' ? node.children[0] : null
    if (lead?.type !== 'strong') return [node]
    const term = slugify(plain(lead))
    defined.add(term)
    lead.data = { hProperties: { id: `term-${term}`, className: ['manual-glossary__term'] } }
    const uses = drafts.filter((d) => d.terms.includes(term))
    const list = {
      type: 'list', ordered: false, spread: false,
      data: { hProperties: { className: ['manual-glossary__folios'] } },
      children: uses.map((d) => ({
        type: 'listItem', spread: false, children: [{
          type: 'link', url: `/manual/${d.page.slug}#gloss-${term}-${d.page.slug}`,
          data: { hProperties: { className: ['manual-glossary__folio'] } }, children: [text(folio.get(d.page.slug)!)],
        }],
      })),
    }
    return uses.length ? [node, list] : [node]
  })
  for (const d of drafts) {
    for (const term of d.terms) if (!defined.has(term)) throw new ManualError(`${d.file}: the glossary does not define "${term}"`)
  }
  void ctx
}

export function buildManual(sources: ManualSources): ManualBuild {
  const files = readdirSync(sources.dir).filter((f) => /^\d+-.+\.md$/.test(f)).sort()
  const revisionsFile = join(sources.dir, 'revisions.md')
  if (!existsSync(revisionsFile)) throw new ManualError('content/manual has no revisions.md')
  const revisions = readRevisions(readFileSync(revisionsFile, 'utf8'))
  for (const r of revisions) checkDrawable({ sources } as Context, 'revisions.md', r.changes)
  if (revisions[0]?.rev !== sources.version) {
    throw new ManualError(`revisions.md: the newest revision is ${revisions[0]?.rev ?? 'missing'}, but the application is ${sources.version}`)
  }
  const ctx: Context = { sources, titles: new Map(), figureFiles: new Map(), footnotes: new Map(), revisions }
  const drafts: Draft[] = files.map((file) => {
    const { fields, body } = frontMatter(file, readFileSync(join(sources.dir, file), 'utf8'))
    const group = fields.group as ManualGroup
    for (const key of ['slug', 'group', 'title', 'summary', ...(group === 'parts' ? ['part'] : [])]) {
      if (!fields[key]) throw new ManualError(`${file}: the field "${key}" is missing`)
    }
    if (!GROUPS.includes(group)) throw new ManualError(`${file}: the group "${fields.group}" is not front, parts or back`)
    const part = group === 'parts' ? Number(fields.part) : null
    for (const key of ['title', 'short', 'summary']) if (fields[key]) checkDrawable(ctx, `${file}: ${key}`, fields[key]!)
    ctx.titles.set(fields.slug!, fields.title!)
    return {
      file,
      page: { slug: fields.slug!, group, part, title: fields.title!, short: fields.short || fields.title!, summary: fields.summary!, sections: [] as ManualSection[], figures: [] as string[] },
      tree: processor.parse(body),
      terms: [],
      lines: 2,
    }
  })
  const slugs = new Set<string>()
  for (const d of drafts) {
    if (slugs.has(d.page.slug)) throw new ManualError(`${d.file}: the slug "${d.page.slug}" is taken`)
    slugs.add(d.page.slug)
  }
  const orderOk = drafts.every((d, i) => i === 0 || GROUPS.indexOf(drafts[i - 1]!.page.group) <= GROUPS.indexOf(d.page.group))
  if (!orderOk) throw new ManualError('the pages are not in the order front, parts, back')
  for (const d of drafts) {
    processor.runSync(d.tree)
    walk(d.tree, (node) => { if (node.type === 'text' || node.type === 'inlineCode') checkDrawable(ctx, d.file, node.value) })
    shapeTree(ctx, d)
  }
  const allFigures = drafts.flatMap((d) => d.page.figures)
  for (const d of drafts) {
    walk(d.tree, (node) => {
      if (node.type === 'link' && node.url.startsWith('#fig-') && !allFigures.includes(node.url.slice(5))) {
        throw new ManualError(`${d.file}: a reference to figure ${node.url.slice(5)}, which does not exist`)
      }
    })
  }
  const folioList = folios(drafts)
  const folio = new Map(drafts.map((d, i) => [d.page.slug, folioList[i]!]))
  const glossary = drafts.find((d) => d.page.slug === 'glossary')
  if (glossary) glossaryFolios(ctx, glossary, drafts, folio)
  const pages: ManualPage[] = drafts.map((d, i) => {
    const html = String(toHtml.stringify(toHtml.runSync(d.tree) as never))
    return { ...d.page, html, lines: d.lines, folio: folioList[i]! }
  })
  return {
    manual: { ...manualIdentity, version: sources.version, revisions, pdf: manualPdfName(sources.version), pages },
    figures: [...ctx.figureFiles.values()],
  }
}
