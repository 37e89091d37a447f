import { onBeforeUnmount, ref, watch } from 'vue'
import * as Y from 'yjs'
import { asText } from '~/lib/board/coerce'
import type { CardCopy } from '~/lib/records/contactCard'
import { useCardIndex } from '~/stores/cardIndex'

/**
 * The name, role and photograph of one index card while this component holds a share of the index connection;
 * null until the index is synced and while it has no such card.
 */
export function useIndexCardCopy(cardId: () => string) {
  const index = useCardIndex()
  const card = ref<CardCopy | null>(null)
  let unobserve: (() => void) | null = null
  const read = () => {
    const cards = index.session?.doc.getMap<Y.Map<unknown>>('cards')
    const m = index.synced && cardId() ? cards?.get(cardId()) : undefined
    card.value = m instanceof Y.Map
      ? { name: asText(m.get('name')) ?? '', role: asText(m.get('role')) ?? '', photoPath: asText(m.get('photoPath')) ?? '' }
      : null
  }
  watch([() => index.session, () => index.synced, cardId], () => {
    unobserve?.()
    unobserve = null
    const cards = index.session?.doc.getMap<Y.Map<unknown>>('cards')
    if (cards) { cards.observeDeep(read); unobserve = () => cards.unobserveDeep(read) }
    read()
  }, { immediate: true })
  onBeforeUnmount(() => unobserve?.())
  return card
}
