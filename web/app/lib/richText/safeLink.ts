import Link from '@tiptap/extension-link'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { safeLinkHref } from '../board/recordFaces'

export const LINK_TARGET = '_blank'
export const LINK_REL = 'noopener noreferrer nofollow'

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null)

/**
 * Links as notes keep them: only http, https and mailto targets are ever drawn as links or opened, whoever
 * wrote the mark into the shared text; anything else shows as its bare text.
 */
export const SafeLink = Link.extend({
  addOptions() {
    return {
      ...this.parent!(),
      openOnClick: false,
      enableClickSelection: false,
      HTMLAttributes: { target: LINK_TARGET, rel: LINK_REL, class: null },
      isAllowedUri: (url: string) => safeLinkHref(url) !== null,
    }
  },

  renderHTML({ mark }) {
    const href = safeLinkHref(mark.attrs.href)
    if (href === null) return ['span', { class: 'rich-text__unlinked' }, 0]
    return ['a', { href, target: LINK_TARGET, rel: LINK_REL, class: text(mark.attrs.class), title: text(mark.attrs.title) }, 0]
  },

  addProseMirrorPlugins() {
    return [
      ...(this.parent?.() ?? []),
      new Plugin({
        key: new PluginKey('openSafeLink'),
        props: {
          handleClick(view, _pos, event) {
            if (event.button !== 0 || !view.editable) return false
            const anchor = (event.target as Element | null)?.closest?.('a')
            if (!anchor || !view.dom.contains(anchor)) return false
            event.preventDefault()
            // Checked again here, not only when drawn: the mark may have changed under the anchor.
            const href = safeLinkHref(anchor.getAttribute('href'))
            if (href !== null) window.open(href, LINK_TARGET, 'noopener,noreferrer')
            return true
          },
        },
      }),
    ]
  },
})
