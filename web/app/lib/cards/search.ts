// The two card searches: the index page's plain filter, and the fuzzy search of the board's card picker.
import Fuse from 'fuse.js'
import type { Card } from './card'

/** The texts a card is found by: name, role, organization, department, then every contact line's value. */
export function cardSearchText(card: Card): string[] {
  return [card.name, card.role, card.org, card.dept, ...Object.values(card.lines).map((l) => l.value)]
}

/** Substring matching, ignoring case, in the list's own order. */
export function filterCards(cards: readonly Card[], query: string): Card[] {
  const q = query.trim().toLowerCase()
  if (q === '') return [...cards]
  return cards.filter((c) => cardSearchText(c).some((t) => t.toLowerCase().includes(q)))
}

const FUZZY_KEYS = [
  { name: 'name', weight: 3 },
  { name: 'org', weight: 1.5 },
  { name: 'role', weight: 1 },
  { name: 'dept', weight: 1 },
  { name: 'lineValues', weight: 0.5 },
]

/** A fuzzy search over one list: best matches first, equal scores in list order; a blank query gives the list. */
export function makeCardSearch(cards: readonly Card[]): (query: string) => Card[] {
  const rows = cards.map((card) => ({ card, name: card.name, org: card.org, role: card.role, dept: card.dept, lineValues: Object.values(card.lines).map((l) => l.value) }))
  const fuse = new Fuse(rows, { keys: FUZZY_KEYS, threshold: 0.35, ignoreLocation: true, isCaseSensitive: false, includeScore: true })
  return (query) => {
    const q = query.trim()
    if (q === '') return [...cards]
    return fuse.search(q).map((r) => r.item.card)
  }
}
