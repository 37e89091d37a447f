export const SEARCH_HIT_CLASS = 'tavrin-search-hit'
export const SEARCH_MIN_CHARS = 2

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
