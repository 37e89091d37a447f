// The manual's data module: the built manual and the viewer's fixed texts, with reading functions over them.
import { manual } from '#manual'
import type { ManualGroup } from './types'
import * as book from './book'

export { manual }
export { manualLabels } from './labels'
export const findManualPage = (slug: string) => book.findManualPage(manual, slug)
export const manualNeighbours = (slug: string) => book.manualNeighbours(manual, slug)
export const manualGroup = (group: ManualGroup) => book.manualGroup(manual, group)
export { partMark } from './book'
