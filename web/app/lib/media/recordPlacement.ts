// How the toolbar, the add menu and drops put records on one board.
import { newRecordInput } from '../board/boardDoc'
import { recordKinds, type RecordKind } from '../board/kinds'
import { useBoardUi } from '../../stores/boardUi'
import { useMediaTransit, type Point } from '../../stores/mediaTransit'
import { mediaIntake, type MediaIntake } from './intake'
import { documentRefusal, mediaKindOf, pickedName, type PickCategory } from './pick'
import { placeRecord, type Tie } from './placeRecord'
import type { IntakeResult } from './upload'

export interface PlacementOptions { at?: Point | null; tie?: Tie | null; onStart?: () => void }

export type PlacementChoice =
  | { folder: { id: string; name: string; color: string } }
  | { card: { id: string; name: string; role?: string; photoPath?: string } }

const RECORD_OF_FILE: Record<PickCategory, RecordKind> = { image: 'image', video: 'video', document: 'document' }

export function recordPlacement(folderId: string, intake: MediaIntake = mediaIntake) {
  const ui = useBoardUi()
  const transits = useMediaTransit()

  /** One file on its way: the upload runs while the user may still choose where its record goes. */
  function runTransit(kind: RecordKind, fileName: string, at: Point | null, tie: Tie | null, store: (onProgress: (f: number) => void) => Promise<IntakeResult>) {
    const id = transits.begin({ boardId: folderId, type: kind, fileName, at, tie })
    if (!at) { ui.startCreateObject(kind); ui.setPendingTransit(id) }
    void store((f) => transits.report(id, f)).then((result) => transits.land(id, result))
    return id
  }

  return {
    /** False only when the user cancelled a file pick. */
    async begin(kind: RecordKind, options: PlacementOptions = {}): Promise<boolean> {
      const at = options.at ?? null
      const tie = options.tie ?? null
      const picker = recordKinds[kind].picker
      if (picker === 'folder' || picker === 'contact') return true
      if (picker === 'none') {
        if (at) placeRecord(newRecordInput(kind, at.x, at.y), tie)
        else ui.startCreateObject(kind)
        options.onStart?.()
        return true
      }
      const picked = await intake.pickMedia(picker)
      if (!picked) return false
      options.onStart?.()
      const refusal = kind === 'document' ? documentRefusal(picked) : null
      if (refusal) {
        transits.refuse({ boardId: folderId, type: kind, fileName: pickedName(picked), at, tie }, refusal)
        return true
      }
      runTransit(kind, pickedName(picked), at, tie, (onProgress) => intake.ingest(folderId, picked, onProgress))
      return true
    },

    place(kind: 'folderLink' | 'contactCard', choice: PlacementChoice, options: { at?: Point | null; tie?: Tie | null } = {}): void {
      const at = options.at ?? null
      if (at) { placeRecord(newRecordInput(kind, at.x, at.y, choice), options.tie ?? null); return }
      if ('folder' in choice) ui.startCreateFolderLink({ folderId: choice.folder.id, name: choice.folder.name, color: choice.folder.color })
      else ui.startCreateContactCard({ contactId: choice.card.id, name: choice.card.name, role: choice.card.role ?? '', photoPath: choice.card.photoPath ?? '' })
    },

    /** A dropped or pasted file: never refused, never a pin map. */
    carry(file: File, at: Point): string {
      const kind = RECORD_OF_FILE[mediaKindOf(file.name, file.type)]
      return runTransit(kind, file.name, at, null, (onProgress) => intake.ingestFile(folderId, file, onProgress))
    },
  }
}

export type RecordPlacement = ReturnType<typeof recordPlacement>
