import { getSchema, type AnyExtension } from '@tiptap/core'
import type { Schema } from '@tiptap/pm/model'
import StarterKit from '@tiptap/starter-kit'
import { SafeLink } from './safeLink'

/**
 * The node and mark set of note bodies. Readers outside the editor (search, the host's Markdown export)
 * depend on these names, so the viewer and the editor share this one list.
 * The viewer gets no trailing node: a device that only shows a note must never change it.
 */
export function noteExtensions(o: { editing: boolean }): AnyExtension[] {
  return [
    StarterKit.configure({
      undoRedo: false,
      link: false,
      ...(o.editing ? {} : { trailingNode: false, dropcursor: false, gapcursor: false } as const),
    }),
    SafeLink.configure({ autolink: o.editing, linkOnPaste: o.editing }),
  ]
}

export function noteSchema(): Schema {
  return getSchema(noteExtensions({ editing: true }))
}
