import type { Component } from 'vue'
import type { RecordKind } from './kinds'
import ContactCardObject from '../../components/board/records/ContactCardObject.vue'
import DocumentObject from '../../components/board/records/DocumentObject.vue'
import EventObject from '../../components/board/records/EventObject.vue'
import FolderObject from '../../components/board/records/FolderObject.vue'
import ImageObject from '../../components/board/records/ImageObject.vue'
import LabelObject from '../../components/board/records/LabelObject.vue'
import PinMapObject from '../../components/board/records/PinMapObject.vue'
import PollObject from '../../components/board/records/PollObject.vue'
import SignupObject from '../../components/board/records/SignupObject.vue'
import TextNote from '../../components/board/records/TextNote.vue'
import TodoObject from '../../components/board/records/TodoObject.vue'
import VideoObject from '../../components/board/records/VideoObject.vue'
import '../../assets/css/records.css'

/**
 * The component that draws each kind; a kind without one is drawn by its frame. A kind's component takes
 * the frame's props (record, selected, lifted, layer, highlighted, justPlaced, peerDots) and wraps its face
 * in DomObjectShell.
 */
export const recordComponents: Partial<Record<RecordKind, Component>> = {
  contactCard: ContactCardObject,
  document: DocumentObject,
  event: EventObject,
  folder: FolderObject,
  folderLink: FolderObject,
  image: ImageObject,
  label: LabelObject,
  pinMap: PinMapObject,
  poll: PollObject,
  signup: SignupObject,
  text: TextNote,
  todo: TodoObject,
  video: VideoObject,
}
