// Reading order, neighbours and marks over the manual's pages.
import type { Manual, ManualGroup, ManualPage } from './types'
import { manualLabels } from './labels'

export function findManualPage(manual: Manual, slug: string): ManualPage | null {
  return manual.pages.find((p) => p.slug === slug) ?? null
}

export function manualNeighbours(manual: Manual, slug: string): { previous: ManualPage | null, next: ManualPage | null } {
  const i = manual.pages.findIndex((p) => p.slug === slug)
  if (i < 0) return { previous: null, next: null }
  return { previous: manual.pages[i - 1] ?? null, next: manual.pages[i + 1] ?? null }
}

export function manualGroup(manual: Manual, group: ManualGroup): ManualPage[] {
  return manual.pages.filter((p) => p.group === group)
}

export function partMark(page: Pick<ManualPage, 'part'>): string {
  return page.part === null ? '' : `${manualLabels.section} ${page.part}`
}

/** The document title of a manual route: the contents, a page or the print copy. */
export function manualDocumentTitle(manual: Manual, what: ManualPage | 'contents' | 'print'): string {
  if (what === 'contents') return `${manual.form} ${manualLabels.tableOfContents}`
  if (what === 'print') return `${manual.form} ${manualLabels.print.title}`
  return `${manual.form} ${what.title}`
}

/** A page shows the list of its headings when it has this many or more. */
export const HEADINGS_LIST_FROM = 6
