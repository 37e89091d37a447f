import { computed } from 'vue'
import type { CardCopy } from '~/lib/records/contactCard'
import { useCardIndex } from '~/stores/cardIndex'

/**
 * The name, role and photograph of one index card while this component holds a share of the index connection;
 * null until the index is synced and while it has no such card.
 */
export function useIndexCardCopy(cardId: () => string) {
  const index = useCardIndex()
  return computed<CardCopy | null>(() => {
    const card = index.synced && cardId() ? index.cards.get(cardId()) : undefined
    return card ? { name: card.name, role: card.role, photoPath: card.photoPath } : null
  })
}
