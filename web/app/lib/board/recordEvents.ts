import { inject, type InjectionKey } from 'vue'
import type { Box } from './camera'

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

/**
 * The box each drawn record has right now, live moves (this device's or a peer's) included. A record's shell places
 * itself from it, so a moving record redraws no face.
 */
export const RECORD_PLACES: InjectionKey<(id: string) => Box | undefined> = Symbol('record-places')

/** A peer's selection mark on a record. */
export interface PeerDot { clientId: number; color: string; name: string }
