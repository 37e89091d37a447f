import { defineStore } from 'pinia'
import type { RecordKind } from '../lib/board/kinds'
import { newRecordInput } from '../lib/board/boardDoc'
import type { IntakeResult } from '../lib/media/upload'
import { placeRecord, type Tie } from '../lib/media/placeRecord'
import { newUuid } from '../lib/uuid'
import { useBoardUi } from './boardUi'
import { useCrdtBoard } from './crdtBoard'

export interface Point { x: number; y: number }

/** One file on its way to a board: its record is placed once it has both a place and a stored file. */
export interface Transit {
  id: string
  boardId: string
  type: RecordKind
  fileName: string
  progress: number | null
  at: Point | null
  filePath: string | null
  file: { fileName: string; mime: string; size: number } | null
  error: string | null
  tie: Tie | null
}

export interface TransitFields { boardId: string; type: RecordKind; fileName: string; at?: Point | null; tie?: Tie | null }

export const TRANSIT_TEXT = { copyFailed: 'The copy failed' } as const

export const useMediaTransit = defineStore('mediaTransit', {
  state: () => ({ transits: [] as Transit[] }),
  getters: {
    byId: (s) => (id: string) => s.transits.find((t) => t.id === id) ?? null,
    placed: (s) => s.transits.filter((t) => t.at !== null),
    copying: (s) => s.transits.filter((t) => t.filePath === null && t.error === null),
    unplacedError: (s) => s.transits.find((t) => t.at === null && t.error !== null)?.error ?? null,
  },
  actions: {
    begin(fields: TransitFields): string {
      const id = newUuid()
      this.transits.push({
        id, boardId: fields.boardId, type: fields.type, fileName: fields.fileName, progress: null,
        at: fields.at ? { x: fields.at.x, y: fields.at.y } : null, filePath: null, file: null, error: null, tie: fields.tie ?? null,
      })
      this.sweep()
      return id
    },
    refuse(fields: TransitFields, text: string): string {
      const id = this.begin(fields)
      this.byId(id)!.error = text
      return id
    },
    report(id: string, fraction: number) {
      const t = this.byId(id)
      if (t && t.filePath === null) t.progress = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0))
    },
    place(id: string, point: Point) {
      const t = this.byId(id)
      if (!t) return
      t.at = { x: point.x, y: point.y }
      this.settle(id)
    },
    land(id: string, result: IntakeResult) {
      const t = this.byId(id)
      if (!t) return
      t.progress = null
      const ui = useBoardUi()
      if (t.at === null && ui.pendingTransitId !== id) { this.remove(id); return }
      if (result.success && result.filePath) {
        t.filePath = result.filePath
        t.file = { fileName: result.fileName || t.fileName, mime: result.mime || '', size: result.size || 0 }
        this.settle(id)
        return
      }
      t.error = (!result.success && result.error) || TRANSIT_TEXT.copyFailed
      // No record may be placed without its file.
      if (t.at === null && ui.pendingTransitId === id) ui.cancelCreateObject()
    },
    settle(id: string) {
      const t = this.byId(id)
      if (!t || t.at === null || t.filePath === null) return
      const board = useCrdtBoard()
      if (board.boardId === t.boardId && board.binding) {
        placeRecord(newRecordInput(t.type, t.at.x, t.at.y, { content: t.filePath, file: t.file ?? undefined }), t.tie)
      }
      this.remove(id)
    },
    sweep() {
      const pending = useBoardUi().pendingTransitId
      this.transits = this.transits.filter((t) => t.at !== null || t.filePath === null || t.id === pending)
    },
    remove(id: string) {
      this.transits = this.transits.filter((t) => t.id !== id)
    },
    dismissErrors() {
      this.transits = this.transits.filter((t) => t.error === null)
      this.sweep()
    },
  },
})
