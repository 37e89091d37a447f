// Backups of the whole open office, taken by the desktop app into a folder the user picks. The client keeps
// the user's preferences and the record of the last backup per office and device; a reminder is only a dot.
import { invokeCommand, isDesktop, pickDirectory } from './platform'

export type Cadence = 'manual' | 'hourly' | 'fourHourly' | 'daily'
export type BackupFormat = 'markdown' | 'json'
export interface BackupPrefs { cadence: Cadence | string; format: BackupFormat }

export interface BackupReport {
  targetDir: string
  exported: { primaryPath: string; folderId: string; folderName: string }[]
  skipped: string[]
  partial: string[]
  indexPath: string | null
  indexPartial: boolean
}

export interface LastBackup {
  iso: string; ms: number; targetDir: string; format: string
  exportedCount: number; skippedCount: number; partialCount: number; indexIncluded?: boolean; indexPartial: boolean
}

export const PREFS_KEY = 'tavrin.backup.prefs'
export const LAST_KEY = 'tavrin.backup.last'
export const DEFAULT_PREFS: BackupPrefs = { cadence: 'manual', format: 'markdown' }
export const CADENCES: { value: Cadence; label: string }[] = [
  { value: 'manual', label: 'Manual only' }, { value: 'hourly', label: 'Hourly' },
  { value: 'fourHourly', label: 'Every 4 hours' }, { value: 'daily', label: 'Daily' },
]
const PERIOD: Record<string, number> = { hourly: 3600000, fourHourly: 14400000, daily: 86400000 }

export const TEXT = {
  notDesktop: 'Only the desktop app can take a backup.',
  dialogTitle: 'Choose a folder for the backup',
  failed: 'Backup failed',
} as const

function parse(text: string | null): unknown {
  if (text === null) return null
  try { return JSON.parse(text) } catch { return null }
}

export function readPrefs(text: string | null): BackupPrefs {
  const v = parse(text)
  if (v === null || typeof v !== 'object') return { ...DEFAULT_PREFS }
  const { cadence, format } = v as { cadence?: unknown; format?: unknown }
  return { cadence: typeof cadence === 'string' ? cadence : 'manual', format: format === 'json' ? 'json' : 'markdown' }
}

export function readLast(text: string | null): LastBackup | null {
  const v = parse(text)
  return v !== null && typeof v === 'object' && typeof (v as LastBackup).ms === 'number' ? (v as LastBackup) : null
}

export function lastRecord(nowMs: number, report: BackupReport, format: string): LastBackup {
  return {
    iso: new Date(nowMs).toISOString(), ms: nowMs, targetDir: report.targetDir, format,
    exportedCount: report.exported?.length ?? 0, skippedCount: report.skipped?.length ?? 0, partialCount: report.partial?.length ?? 0,
    indexIncluded: report.indexPath !== null && report.indexPath !== undefined, indexPartial: report.indexPartial === true,
  }
}

export function relativeLast(last: LastBackup | null, now: number): string | null {
  if (!last) return null
  const e = now - last.ms
  if (e < 60000) return 'just now'
  const m = Math.floor(e / 60000)
  if (m < 60) return `${m}m ago`
  const h = Math.floor(m / 60)
  if (h < 24) return `${h}h ago`
  return `${Math.floor(h / 24)}d ago`
}

export function lastSummary(last: LastBackup | null): string | null {
  if (!last) return null
  const parts = [`${last.exportedCount} ${last.exportedCount === 1 ? 'case file' : 'case files'} backed up`]
  if (last.partialCount !== 0) parts.push(`${last.partialCount} of them only in part`)
  if (last.skippedCount > 0) parts.push(`${last.skippedCount} skipped`)
  if (last.indexPartial === true) parts.push('with part of the index')
  else if (last.indexIncluded !== undefined) parts.push(last.indexIncluded ? 'with the index' : 'without the index')
  return parts.join(', ')
}

export function isDue(prefs: BackupPrefs, last: LastBackup | null, now: number): boolean {
  const period = PERIOD[prefs.cadence]
  if (period === undefined) return false
  return !last || now - last.ms > period
}

/** The folder dialog, then the desktop command; none when the user cancels the dialog. */
export async function backupAll(format: BackupFormat): Promise<BackupReport | null> {
  if (!isDesktop()) throw new Error(TEXT.notDesktop)
  const targetDir = await pickDirectory(TEXT.dialogTitle)
  if (!targetDir) return null
  return await invokeCommand<BackupReport>('backup_all_folders', { format, targetDir })
}
