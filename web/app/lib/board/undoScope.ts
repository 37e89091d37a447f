import * as Y from 'yjs'
import type { BoardModel } from './boardDoc'

/** Changes within this many ms of the previous tracked change join its undo step. */
export const UNDO_CAPTURE_MS = 500

/**
 * The board's undo history: records, threads and stacking array, only this device's own board writes.
 * Stacking changes carry another origin and note texts live outside these roots, so neither is undone.
 */
export function createBoardUndoManager(model: BoardModel, captureTimeout = UNDO_CAPTURE_MS): Y.UndoManager {
  return new Y.UndoManager([model.objects, model.connections, model.zOrder], {
    trackedOrigins: new Set([model.origin]),
    captureTimeout,
  })
}
