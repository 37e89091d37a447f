import { defineStore } from 'pinia'
import { ApiError } from '../lib/api'
import { DEFAULT_FILE_COLOR } from '../lib/board/kinds'
import { applySplitHere, buildSeedUpdate, newCaseFileId, planSplit, watchSplit, type CaseFileFace } from '../lib/board/split'
import type { Point } from '../lib/board/threadGeometry'
import { newUuid } from '../lib/uuid'
import { useBoardUi } from './boardUi'
import { useCanvas } from './canvas'
import { useCrdtBoard } from './crdtBoard'
import { useCrdtSession } from './crdtSession'
import { useFolders } from './folders'

export const SPLIT_TEXTS = {
  blocked: 'You can move records to a new case file only while this board is synced with the host.',
  noAnswer: (name: string) => `The host did not answer in time. Nothing moved here. Look in the cabinet for ${name}.`,
  diskFull: "The host's disk is nearly full. Nothing moved.",
  refused: 'The host refused the case file. Nothing moved.',
  changed: 'A record changed during the move. Nothing moved.',
}

function failureText(failure: unknown, name: string): string {
  const status = failure instanceof ApiError ? failure.status : null
  if (status === null) return SPLIT_TEXTS.noAnswer(name)
  return status === 507 ? SPLIT_TEXTS.diskFull : SPLIT_TEXTS.refused
}

export const useBoardSplit = defineStore('boardSplit', {
  state: () => ({
    phase: 'idle' as 'idle' | 'filing',
    count: 0,
    name: '',
    error: null as string | null,
  }),
  getters: {
    blocked: (): string | null => (useCrdtSession().network.synced ? null : SPLIT_TEXTS.blocked),
    offered: (): boolean => useCanvas().selectedObjects.length >= 2 && useBoardUi().mode === 'idle',
    source(): CaseFileFace {
      const boardId = useCrdtBoard().boardId
      if (!boardId) return { id: '', name: 'Untitled', color: DEFAULT_FILE_COLOR }
      const listed = useFolders().folders.find((f) => f.id === boardId)
      if (listed) return { id: boardId, name: listed.name, color: listed.color }
      const card = useCrdtBoard().objectsById.get(`folder-${boardId}`)
      if (card?.type === 'folder') {
        return { id: boardId, name: (card.name as string) || 'Untitled', color: (card.color as string) || DEFAULT_FILE_COLOR }
      }
      return { id: boardId, name: 'Untitled', color: DEFAULT_FILE_COLOR }
    },
    sourceColor(): string { return useCrdtBoard().boardId ? this.source.color : DEFAULT_FILE_COLOR },
  },
  actions: {
    /** Moves the selected records to a new case file; gives its id, or null when nothing moved. */
    async run(name: string, color: string, at?: Point): Promise<string | null> {
      const board = useCrdtBoard()
      const session = useCrdtSession()
      const doc = board.doc
      const trimmed = name.trim()
      if (!doc || !board.boardId || !trimmed || this.phase !== 'idle' || !this.offered || this.blocked) return null
      const linkId = newUuid()
      const backLinkId = newUuid()
      const canvas = useCanvas()
      const plan = planSplit({
        records: board.objectsById, threads: board.connections, zOrder: board.zOrder, selection: canvas.selectedObjects,
        linkId, backLinkId, snap: canvas.snapToGrid, at,
      })
      if (!plan || plan.moved.length < 2) return null
      const target: CaseFileFace = { id: newCaseFileId(), name: trimmed, color }
      const seed = buildSeedUpdate(doc, plan, target, this.source, backLinkId)
      const watch = watchSplit(doc, plan)
      const folders = useFolders()
      const forget = () => folders.deleteFolder(target.id).catch(() => undefined)
      this.error = null
      this.phase = 'filing'
      this.count = plan.moved.length
      this.name = trimmed
      try {
        try {
          await folders.createSeeded({ ...target, media: seed.media, update: seed.update })
        } catch (failure) {
          this.error = failureText(failure, trimmed)
          return null
        }
        if (board.doc !== doc) { await forget(); return null }
        if (watch.tripped) { this.error = SPLIT_TEXTS.changed; await forget(); return null }
        if (session.network.lost) { this.error = SPLIT_TEXTS.noAnswer(trimmed); return null }
        watch.stop()
        applySplitHere(board.model(), board.undoManager, plan, { ...target, cardId: linkId })
        canvas.selectObject(linkId)
        return target.id
      } finally {
        watch.stop()
        this.phase = 'idle'
      }
    },
    dismiss() { this.error = null },
  },
})
