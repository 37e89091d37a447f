// The contact card's link to its index card, and name matching against the index.

/** The first card whose name, lower-cased, is the trimmed and lower-cased text. */
export function findCardByName(cards: readonly { id: string; name: string }[], text: string): string | null {
  const wanted = text.trim().toLowerCase()
  if (wanted === '') return null
  return cards.find((c) => c.name.toLowerCase() === wanted)?.id ?? null
}

export interface CardCopy { name: string; role: string; photoPath: string }

/** What the record should hold so that devices without the index see the card; null when it already does. */
export function copyToWrite(card: CardCopy | null, record: CardCopy): CardCopy | null {
  if (!card) return null
  return card.name === record.name && card.role === record.role && card.photoPath === record.photoPath ? null : { ...card }
}

export const contactTitle = (name: string) => `${name || '(no name)'}. Double-click to open the card in the index.`
