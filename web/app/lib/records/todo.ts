// A to-do list's items: each is written whole under its own key, so two people ticking never collide.
import type { Entry } from '../board/coerce'
import { isDefaultName } from '../identity'

export interface TodoItem extends Entry { text: string; done: boolean; createdAt: number; checkedBy?: string }

export const TODO_HEADING = 'To-Do'

export function orderItems<T extends { id: string; createdAt: number }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => a.createdAt - b.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
}

/** The item flipped: ticking signs it with the person's name unless that name is unset or a default one. */
export function toggleItem(item: TodoItem, userName: string | null | undefined): TodoItem {
  const { checkedBy: _gone, ...rest } = item
  if (item.done) return { ...rest, done: false }
  const name = (userName ?? '').trim()
  return isDefaultName(name) ? { ...rest, done: true } : { ...rest, done: true, checkedBy: name }
}

export function newItem(input: string, now: number, id: string): TodoItem | null {
  const text = input.trim()
  return text === '' ? null : { id, text, done: false, createdAt: now }
}

export function todoFoot(items: readonly TodoItem[]): string {
  return items.length === 0 ? '' : `${items.filter((i) => i.done).length} of ${items.length} done`
}
