import { defineStore } from 'pinia'
import type { RecordKind } from '../lib/board/kinds'
import type { Thread } from '../lib/board/records'

export type BoardMode = 'idle' | 'creatingObject' | 'creatingConnection'
export interface PendingConnection { sourcePinId: string; sourceObjectId: string }
export const JUST_PLACED_MS = 150

export const useBoardUi = defineStore('boardUi', {
  state: () => ({
    mode: 'idle' as BoardMode,
    pendingObjectType: 'text' as RecordKind,
    pendingFolderLink: null as { folderId: string; name: string; color: string } | null,
    pendingContact: null as { contactId: string; name: string; role: string; photoPath: string } | null,
    pendingTransitId: null as string | null,
    pendingConnection: null as PendingConnection | null,
    tempConnection: null as (PendingConnection & { currentX: number; currentY: number }) | null,
    selectedConnections: [] as string[],
    lastThreadStyle: 'red' as Thread['style'],
    pinDropTargetId: null as string | null,
    pinDropColor: '#c5d4be',
    justPlacedIds: [] as string[],
  }),
  actions: {
    startCreateObject(kind: RecordKind) {
      this.cancelCreateConnection()
      this.mode = 'creatingObject'
      this.pendingObjectType = kind
      this.pendingFolderLink = null
      this.pendingContact = null
      this.pendingTransitId = null
    },
    startCreateFolderLink(folder: { folderId: string; name: string; color: string }) {
      this.startCreateObject('folderLink')
      this.pendingFolderLink = folder
    },
    startCreateContactCard(card: { contactId: string; name: string; role: string; photoPath: string }) {
      this.startCreateObject('contactCard')
      this.pendingContact = card
    },
    cancelCreateObject() {
      if (this.mode === 'creatingObject') this.mode = 'idle'
      this.pendingObjectType = 'text'
      this.pendingFolderLink = null
      this.pendingContact = null
      this.pendingTransitId = null
    },
    setPendingTransit(id: string) { this.pendingTransitId = id },
    dropPendingTransit() { this.pendingTransitId = null },
    startCreateConnection(pinId: string, recordId: string) {
      this.mode = 'creatingConnection'
      this.pendingConnection = { sourcePinId: pinId, sourceObjectId: recordId }
      this.tempConnection = null
      this.stopPinDrop()
    },
    cancelCreateConnection() {
      if (this.mode === 'creatingConnection') this.mode = 'idle'
      this.pendingConnection = null
      this.tempConnection = null
    },
    updateTempConnection(x: number, y: number) {
      if (this.mode !== 'creatingConnection' || !this.pendingConnection) return
      this.tempConnection = { ...this.pendingConnection, currentX: x, currentY: y }
    },
    clearTempConnection() { this.tempConnection = null },
    selectConnection(id: string, toggle = false) {
      if (!toggle) { this.selectedConnections = [id]; return }
      this.selectedConnections = this.selectedConnections.includes(id) ? this.selectedConnections.filter((c) => c !== id) : [...this.selectedConnections, id]
    },
    clearConnectionSelection() { if (this.selectedConnections.length) this.selectedConnections = [] },
    setLastThreadStyle(style: Thread['style']) { this.lastThreadStyle = style },
    startPinDrop(id: string) { this.pinDropTargetId = id },
    stopPinDrop(id?: string) { if (id === undefined || id === this.pinDropTargetId) this.pinDropTargetId = null },
    setPinDropColor(color: string) { this.pinDropColor = color },
    markJustPlaced(id: string) {
      this.justPlacedIds = [...this.justPlacedIds, id]
      setTimeout(() => { this.justPlacedIds = this.justPlacedIds.filter((j) => j !== id) }, JUST_PLACED_MS)
    },
    isJustPlaced(id: string) { return this.justPlacedIds.includes(id) },
  },
})
