import { Extension } from '@tiptap/core'
import type { Node as PmNode } from '@tiptap/pm/model'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'

export const SEARCH_HIT_CLASS = 'tavrin-search-hit'
export const SEARCH_MIN_CHARS = 2

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    searchHighlight: { setSearchHighlight: (query: string) => ReturnType }
  }
}

/** The query as it marks: trimmed and lower-cased, or null when it is too short to mark anything. */
export function searchNeedle(query: string): string | null {
  const q = query.trim().toLowerCase()
  return [...q].length < SEARCH_MIN_CHARS ? null : q
}

/**
 * Where the needle occurs in one text run, as [from, to) offsets into the run itself, without overlaps.
 * Lower-casing can change a character's length, so the run is lowered one character at a time and mapped back.
 */
export function searchHits(text: string, needle: string): [number, number][] {
  let lowered = ''
  const from: number[] = []
  const to: number[] = []
  for (let i = 0; i < text.length;) {
    const ch = String.fromCodePoint(text.codePointAt(i)!)
    const low = ch.toLowerCase()
    for (let k = 0; k < low.length; k++) { from.push(i); to.push(i + ch.length) }
    lowered += low
    i += ch.length
  }
  const hits: [number, number][] = []
  for (let at = lowered.indexOf(needle); at !== -1; at = lowered.indexOf(needle, at + needle.length)) {
    hits.push([from[at]!, to[at + needle.length - 1]!])
  }
  return hits
}

export function searchDecorations(doc: PmNode, query: string): DecorationSet {
  const needle = searchNeedle(query)
  if (needle === null) return DecorationSet.empty
  const decorations: Decoration[] = []
  doc.descendants((node, pos) => {
    if (!node.isText) return true
    for (const [from, to] of searchHits(node.text!, needle)) {
      decorations.push(Decoration.inline(pos + from, pos + to, { class: SEARCH_HIT_CLASS }))
    }
    return false
  })
  return DecorationSet.create(doc, decorations)
}

interface SearchState { query: string; decorations: DecorationSet }
export const searchHighlightKey = new PluginKey<SearchState>('searchHighlight')

export const SearchHighlight = Extension.create({
  name: 'searchHighlight',
  addCommands() {
    return {
      setSearchHighlight: (query: string) => ({ tr, dispatch }) => {
        if (dispatch) tr.setMeta(searchHighlightKey, query)
        return true
      },
    }
  },
  addProseMirrorPlugins() {
    return [new Plugin<SearchState>({
      key: searchHighlightKey,
      state: {
        init: () => ({ query: '', decorations: DecorationSet.empty }),
        apply(tr, prev) {
          const query = tr.getMeta(searchHighlightKey) as string | undefined
          if (query !== undefined) return { query, decorations: searchDecorations(tr.doc, query) }
          if (tr.docChanged) return { query: prev.query, decorations: searchDecorations(tr.doc, prev.query) }
          return prev
        },
      },
      props: { decorations: (state) => searchHighlightKey.getState(state)?.decorations ?? DecorationSet.empty },
    })]
  },
})
