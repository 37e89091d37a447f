import type { Component } from 'vue'
import type { RecordKind } from './kinds'
import ImageObject from '../../components/board/records/ImageObject.vue'
import LabelObject from '../../components/board/records/LabelObject.vue'
import PinMapObject from '../../components/board/records/PinMapObject.vue'
import TextNote from '../../components/board/records/TextNote.vue'
import VideoObject from '../../components/board/records/VideoObject.vue'

/**
 * The component that draws each kind; a kind without one is drawn by its frame. A kind's component takes
 * the frame's props (record, selected, lifted, layer, highlighted, justPlaced, peerDots) and wraps its face
 * in DomObjectShell.
 */
export const recordComponents: Partial<Record<RecordKind, Component>> = {
  image: ImageObject,
  label: LabelObject,
  pinMap: PinMapObject,
  text: TextNote,
  video: VideoObject,
}
