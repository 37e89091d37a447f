// The fuzzy search over index cards: the name weighs most, then the organisation, role and department, then every
// contact line's value.
import Fuse from 'fuse.js'

export interface SearchableCard { name: string; role?: string; org?: string; dept?: string; lines?: string[] }

const OPTIONS = {
  keys: [{ name: 'name', weight: 3 }, { name: 'org', weight: 1.5 }, { name: 'role', weight: 1 }, { name: 'dept', weight: 1 }, { name: 'lines', weight: 0.5 }],
  threshold: 0.35, ignoreLocation: true, includeScore: true, ignoreCase: true,
}

/** A search over one list of cards: a blank query gives the list as it is, else the matches best first. */
export function makeCardSearch<C extends SearchableCard>(cards: readonly C[]): (query: string) => C[] {
  const fuse = new Fuse(cards as C[], OPTIONS)
  return (query) => {
    const q = query.trim()
    if (!q) return [...cards]
    return fuse.search(q).sort((a, b) => (a.score ?? 0) - (b.score ?? 0) || a.refIndex - b.refIndex).map((r) => r.item)
  }
}
