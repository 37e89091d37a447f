// What a case-file card or link card shows: the case file as the cabinet knows it, else the card's own copies.
import { DEFAULT_FILE_COLOR, tallyText, type RecordKind } from '../board/kinds'
import { isHexColor } from '../colors'
import type { Folder } from '../api'
import { pageLanguage } from '../calendar'

export function caseFileLook(record: { folderId?: unknown; name?: unknown; color?: unknown }, folders: readonly Folder[]) {
  const folder = folders.find((f) => f.id === record.folderId)
  const name = folder?.name || (typeof record.name === 'string' && record.name) || 'Untitled'
  const color = [folder?.color, record.color].find(isHexColor) ?? DEFAULT_FILE_COLOR
  return { name, color, known: !!folder }
}

/** The second and third lines of the board's own card: what the board holds, its threads and its last change. */
export function boardTally(
  records: readonly { id: string; type: RecordKind; updatedAt: Date }[], selfId: string, threadCount: number, language = pageLanguage(),
): { holds: string; more: string } {
  const others = records.filter((r) => r.id !== selfId)
  const counts: Partial<Record<RecordKind, number>> = {}
  for (const r of others) counts[r.type] = (counts[r.type] ?? 0) + 1
  const parts: string[] = []
  if (threadCount > 0) parts.push(threadCount === 1 ? '1 thread' : `${threadCount} threads`)
  const newest = Math.max(...others.map((r) => r.updatedAt.getTime()))
  if (others.length > 0 && Number.isFinite(newest)) {
    parts.push(`last touched ${new Intl.DateTimeFormat(language, { month: 'short', day: 'numeric' }).format(new Date(newest))}`)
  }
  return { holds: tallyText(counts) || 'empty folder', more: parts.join(' · ') }
}
