import { onBeforeUnmount } from 'vue'
import { recordPatcher, type BoardModel } from '~/lib/board/boardDoc'
import { AutoGrow, batchGrowth } from '~/lib/board/autoGrow'
import type { BoardRecord } from '~/lib/board/records'
import { useCrdtBoard } from '~/stores/crdtBoard'

/**
 * The writes a record's face makes, the record as the document holds it now (`fresh`), and its grow-only height;
 * every write goes through the record store.
 */
export function useRecordWriter(record: () => BoardRecord) {
  const board = useCrdtBoard()
  batchGrowth((run) => { if (board.binding) board.transact(run); else run() })
  const { patch, setEntry, fresh } = recordPatcher(() => (board.binding ? (board.binding.model as BoardModel) : null), record)
  const grow = new AutoGrow(() => record().height, (height) => patch({ height }))
  onBeforeUnmount(() => grow.stop())
  return { patch, setEntry, fresh, grow }
}
