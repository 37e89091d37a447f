// The contact card's link to its index card, and name matching against the index.

export interface CardCopy { name: string; role: string; photoPath: string }

/** What the record should hold so that devices without the index see the card; null when it already does. */
export function copyToWrite(card: CardCopy | null, record: CardCopy): CardCopy | null {
  if (!card) return null
  return card.name === record.name && card.role === record.role && card.photoPath === record.photoPath ? null : { ...card }
}

export const contactTitle = (name: string) => `${name || '(no name)'}. Double-click to open the card in the index.`
