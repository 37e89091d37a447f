import type { RecordInput, Thread } from '../board/records'
import { nearestTopPin, pinPosition, recordCentre } from '../board/threadGeometry'
import { useBoardUi } from '../../stores/boardUi'
import { useCanvas } from '../../stores/canvas'
import { useCrdtBoard } from '../../stores/crdtBoard'

/** A thread waiting for the record it will be tied to. */
export interface Tie { sourceObjectId: string; sourcePinId: string; style: Thread['style'] }

/**
 * Puts a new record on the shown board, tied to a waiting thread at its nearer top pin, and selects it;
 * a new pin map starts taking pins at once.
 */
export function placeRecord(input: RecordInput, tie: Tie | null = null): string {
  const board = useCrdtBoard()
  const ui = useBoardUi()
  const canvas = useCanvas()
  const id = board.createObject(input)
  if (tie) {
    const src = board.objectsById.get(tie.sourceObjectId)
    const created = board.objectsById.get(id)
    if (src && created) {
      const from = pinPosition(src, tie.sourcePinId) ?? recordCentre(src)
      const pin = nearestTopPin(created, from)
      if (pin) board.createConnection({ sourceObjectId: tie.sourceObjectId, sourcePinId: tie.sourcePinId, targetObjectId: id, targetPinId: pin.id, style: tie.style })
    }
  }
  canvas.selectObject(id)
  if (input.type === 'pinMap') ui.startPinDrop(id)
  return id
}
