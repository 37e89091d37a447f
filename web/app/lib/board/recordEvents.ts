import { inject, type InjectionKey } from 'vue'

export interface RecordEvents {
  dragStart(recordId: string, event: PointerEvent): void
  resizeStart(recordId: string, event: PointerEvent): void
  pinClick(recordId: string, pinId: string, event: PointerEvent): void
}

export const RECORD_EVENTS: InjectionKey<RecordEvents> = Symbol('record-events')

export function useRecordEvents(): RecordEvents {
  const events = inject(RECORD_EVENTS, null)
  if (!events) throw new Error('A record renders only inside BoardView, which provides RECORD_EVENTS.')
  return events
}

/** A peer's selection mark on a record. */
export interface PeerDot { clientId: number; color: string; name: string }
