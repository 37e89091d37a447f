import { getSchema } from '@tiptap/core'
import { DOMSerializer, type Node as PmNode, type Schema } from '@tiptap/pm/model'
import { noteExtensions } from './extensions'
import { SEARCH_HIT_CLASS, searchHits, searchNeedle } from './searchHighlight'

let shared: { schema: Schema; serializer: DOMSerializer } | null = null

/** One schema and serializer for every shown note: building them per note is what made mounting dear. */
export function noteViewKit(): { schema: Schema; serializer: DOMSerializer } {
  if (!shared) {
    const schema = getSchema(noteExtensions({ editing: false }))
    shared = { schema, serializer: DOMSerializer.fromSchema(schema) }
  }
  return shared
}

/**
 * Textblocks whose last line would collapse in plain DOM: empty, ending in a hard break, or code ending in a
 * newline. The editor keeps such lines open with a trailing break, and a shown note must keep the same height.
 */
function needsTrailingBreak(node: PmNode): boolean {
  const last = node.lastChild
  if (!last) return true
  if (!last.isText) return true
  return !!node.type.spec.code && last.text!.endsWith('\n')
}

function addTrailingBreaks(doc: PmNode, rendered: DocumentFragment, document: Document) {
  for (const [node, el] of textblocks(doc, rendered)) {
    if (needsTrailingBreak(node)) el.appendChild(document.createElement('br'))
  }
}

/** Each textblock with its rendered element, found by walking the document and the DOM together. */
function textblocks(doc: PmNode, rendered: DocumentFragment): [PmNode, Element][] {
  const out: [PmNode, Element][] = []
  const walk = (node: PmNode, parent: ParentNode) => {
    const els = parent.children
    node.forEach((child, _offset, i) => {
      const el = els[i]
      if (!el) return
      if (child.isTextblock) out.push([child, contentOf(el)])
      else if (!child.isLeaf) walk(child, contentOf(el))
    })
  }
  walk(doc, rendered)
  return out
}

// Every block renders as one element holding its content, except code blocks (<pre><code>).
const contentOf = (el: Element): Element => (el.tagName === 'PRE' && el.firstElementChild?.tagName === 'CODE' ? el.firstElementChild : el)

/** Wraps each search hit of each text run in a span; a hit never spans two runs. */
function markHits(root: DocumentFragment, needle: string, document: Document) {
  const walker = document.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */)
  const runs: Text[] = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) runs.push(n as Text)
  for (const run of runs) {
    const hits = searchHits(run.data, needle)
    // From the end, so the earlier offsets stay valid while the run is split.
    for (let k = hits.length - 1; k >= 0; k--) {
      const [from, to] = hits[k]!
      const hit = run.splitText(from)
      hit.splitText(to - from)
      const span = document.createElement('span')
      span.className = SEARCH_HIT_CLASS
      hit.replaceWith(span)
      span.appendChild(hit)
    }
  }
}

/** The note's document as plain DOM, as the editor would show it, with the query's hits marked. */
export function renderNote(doc: PmNode, query: string, document: Document): DocumentFragment {
  const rendered = document.createDocumentFragment()
  noteViewKit().serializer.serializeFragment(doc.content, { document }, rendered)
  const needle = searchNeedle(query)
  if (needle !== null) markHits(rendered, needle, document)
  addTrailingBreaks(doc, rendered, document)
  return rendered
}
