import { Extension, isMarkActive } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state'

export type StickyMark = 'bold' | 'italic'
export type StickyFlags = Record<StickyMark, boolean>
export const STICKY_MARKS: readonly StickyMark[] = ['bold', 'italic']

export const stickyMarksKey = new PluginKey<StickyFlags>('stickyMarks')

/** Meta of a press on a style button: that flag turns over. */
export interface StickyToggle { toggle: StickyMark }

function caretHasMark(state: EditorState, name: StickyMark): boolean {
  const type = state.schema.marks[name]
  return !!type && !!type.isInSet(state.storedMarks ?? state.selection.$from.marks())
}

/**
 * Bold and italic chosen with the buttons stay chosen: moving into bold text sets the flag, and a bare caret
 * anywhere carries every set flag's mark for the next typed text until the button is pressed again.
 */
export function stickyMarksPlugin(): Plugin<StickyFlags> {
  return new Plugin<StickyFlags>({
    key: stickyMarksKey,
    state: {
      init: () => ({ bold: false, italic: false }),
      apply(tr: Transaction, flags, before, after) {
        const meta = tr.getMeta(stickyMarksKey) as StickyToggle | undefined
        if (meta) return { ...flags, [meta.toggle]: !flags[meta.toggle] }
        if (before.selection.eq(after.selection)) return flags
        let next = flags
        for (const name of STICKY_MARKS) {
          if (!next[name] && after.schema.marks[name] && isMarkActive(after, name)) next = { ...next, [name]: true }
        }
        return next
      },
    },
    appendTransaction(_trs, _before, state) {
      if (!state.selection.empty) return null
      const flags = stickyMarksKey.getState(state)
      if (!flags) return null
      let tr: Transaction | null = null
      for (const name of STICKY_MARKS) {
        if (!flags[name] || caretHasMark(state, name)) continue
        tr ??= state.tr
        tr.addStoredMark(state.schema.marks[name]!.create())
      }
      return tr
    },
  })
}

export function stickyFlags(state: EditorState): StickyFlags {
  return stickyMarksKey.getState(state) ?? { bold: false, italic: false }
}

/** The buttons' flags, also turned over by the usual shortcuts, which otherwise could never end a sticky style. */
export const StickyMarks = Extension.create({
  name: 'stickyMarks',
  priority: 1000,
  addKeyboardShortcuts() {
    const toggle = (mark: StickyMark) => () => {
      const chain = this.editor.chain().setMeta(stickyMarksKey, { toggle: mark } satisfies StickyToggle)
      return (mark === 'bold' ? chain.toggleBold() : chain.toggleItalic()).run()
    }
    return { 'Mod-b': toggle('bold'), 'Mod-B': toggle('bold'), 'Mod-i': toggle('italic'), 'Mod-I': toggle('italic') }
  },
  addProseMirrorPlugins() { return [stickyMarksPlugin()] },
})
