// Placing new records: the add menu with its picks, the placement ghost, and the place point of a pending record.
import { computed, ref, shallowRef, watch } from 'vue'
import { snapPosition, toScreen } from '~/lib/board/camera'
import { newRecordInput } from '~/lib/board/boardDoc'
import { placeableKinds, recordKinds, type RecordKind } from '~/lib/board/kinds'
import type { Point } from '~/lib/board/manipulate'
import { recordPlacement } from '~/lib/media/recordPlacement'
import { placeRecord, type Tie } from '~/lib/media/placeRecord'
import { foldersTransport } from '~/stores/folders'
import { useBoardSplit } from '~/stores/boardSplit'
import { useMediaTransit } from '~/stores/mediaTransit'
import type { Card } from '~/lib/cards/card'
import type { BoardViewContext } from './boardViewContext'

export const MENU_WIDTH = 224

/** The add menu's height as reckoned for keeping it inside the board. */
export const menuHeight = (kinds: number, coarse: boolean, moveItem: boolean) => 33 + kinds * (coarse ? 40 : 28) + (moveItem ? 53 : 0)

export interface AddMenu { x: number; y: number; board: Point; tying: boolean; fromLongPress: number | null }

export function usePlacing(ctx: BoardViewContext, folderId: () => string | null) {
  const { canvas, ui, coarse } = ctx
  const split = useBoardSplit()
  const transits = useMediaTransit()
  const placement = computed(() => { const id = folderId(); return id ? recordPlacement(id) : null })
  const menu = shallowRef<AddMenu | null>(null)
  const ghost = ref<Point | null>(null)

  function openMenu(p: Point, tying: boolean, fromLongPress: number | null = null) {
    const moveItem = !tying && canvas.selectedObjects.length >= 2 && ui.mode === 'idle'
    const h = menuHeight(placeableKinds.length, coarse, moveItem)
    const { width: w, height: bh } = canvas.container
    const x = Math.max(8, Math.min(p.x, w - MENU_WIDTH - 8))
    const y = Math.max(8, Math.min(p.y, bh - h - 8))
    menu.value = { x, y, board: ctx.boardPoint(p), tying, fromLongPress }
  }
  function closeMenu() {
    if (menu.value?.tying) ui.cancelCreateConnection()
    menu.value = null
  }
  const menuFolders = ref<{ id: string; name: string; color: string }[] | null>(null)
  const contactPick = ref(false)
  watch(menu, (m) => { if (!m) { menuFolders.value = null; contactPick.value = false } })

  function tieOfPending(): Tie | null {
    const c = ui.pendingConnection
    return c ? { sourceObjectId: c.sourceObjectId, sourcePinId: c.sourcePinId, style: ui.lastThreadStyle } : null
  }
  function place(kind: RecordKind, at: Point, tying: boolean, picks: Parameters<typeof newRecordInput>[3] = {}) {
    const p = snapPosition(at.x, at.y, canvas.snapToGrid)
    const id = placeRecord(newRecordInput(kind, p.x, p.y, picks), tying ? tieOfPending() : null)
    if (tying) ui.cancelCreateConnection()
    return id
  }

  async function chooseKind(kind: RecordKind) {
    const m = menu.value
    if (!m) return
    const picker = recordKinds[kind].picker
    if (picker === 'folder') {
      try { menuFolders.value = (await foldersTransport.api.getAll()).filter((f) => f.id !== folderId() && !f.archived) } catch { menuFolders.value = [] }
      return
    }
    if (picker === 'image' || picker === 'video' || picker === 'document') {
      // The menu stays open while the picker is; a chosen file is placed at the menu point once stored.
      const tie = m.tying ? tieOfPending() : null
      void placement.value?.begin(kind, { at: snapPosition(m.board.x, m.board.y, canvas.snapToGrid), tie, onStart: () => { if (menu.value === m) { menu.value = null; if (tie) ui.cancelCreateConnection() } } })
      return
    }
    if (picker === 'contact') { contactPick.value = true; return }
    place(kind, m.board, m.tying)
    menu.value = null
  }
  function chooseLink(folder: { id: string; name: string; color: string }) {
    const m = menu.value
    if (!m) return
    place('folderLink', m.board, m.tying, { folder })
    menu.value = null
  }
  const moveOffer = computed(() => (split.offered
    ? { count: canvas.selectedObjects.length, blocked: split.blocked, busy: split.phase === 'filing', color: split.sourceColor, error: split.error }
    : null))
  async function moveToNewCaseFile(name: string, color: string) {
    const m = menu.value
    if (!m) return
    const id = await split.run(name, color, m.board)
    if (!id) return
    menu.value = null
    await navigateTo(`/board/${id}`)
  }
  function chooseContact(card: Card) {
    const m = menu.value
    contactPick.value = false
    if (!m) return
    place('contactCard', m.board, m.tying, { card: { id: card.id, name: card.name, role: card.role, photoPath: card.photoPath } })
    menu.value = null
  }
  function dismissContact() { contactPick.value = false; closeMenu() }

  /** Places the record the board is waiting to place (toolbar, pick, or an upload) at a board point. */
  function placePending(at: Point) {
    const transit = ui.pendingTransitId
    if (transit) {
      const p = snapPosition(at.x, at.y, canvas.snapToGrid)
      ui.cancelCreateObject()
      ghost.value = null
      transits.place(transit, p)
      return
    }
    const picks: Parameters<typeof newRecordInput>[3] = ui.pendingFolderLink
      ? { folder: { id: ui.pendingFolderLink.folderId, name: ui.pendingFolderLink.name, color: ui.pendingFolderLink.color } }
      : ui.pendingContact ? { card: { id: ui.pendingContact.contactId, name: ui.pendingContact.name, role: ui.pendingContact.role, photoPath: ui.pendingContact.photoPath } } : {}
    place(ui.pendingObjectType, at, false, picks)
    ui.cancelCreateObject()
    ghost.value = null
  }
  // A placement given up leaves its stored but unplaced file behind.
  watch(() => ui.pendingTransitId, () => transits.sweep())

  const ghostBox = computed(() => {
    const g = ghost.value
    if (!g || ui.mode !== 'creatingObject') return null
    const s = toScreen(canvas.viewport, g.x, g.y)
    const box = recordKinds[ui.pendingObjectType].box
    const t = ui.pendingTransitId ? transits.byId(ui.pendingTransitId) : null
    const label = t && t.filePath === null ? `Copying ${t.fileName}` : recordKinds[ui.pendingObjectType].label
    return { x: s.x, y: s.y, w: box.width * canvas.viewport.zoom, h: box.height * canvas.viewport.zoom, label }
  })

  return {
    placement, menu, ghost, ghostBox, openMenu, closeMenu, menuFolders, contactPick, chooseKind, chooseLink, moveOffer,
    moveToNewCaseFile, chooseContact, dismissContact, placePending,
  }
}

export type Placing = ReturnType<typeof usePlacing>
