import { defineStore } from 'pinia'
import {
  backupAll, DEFAULT_PREFS, isDue, LAST_KEY, lastRecord, lastSummary, PREFS_KEY, readLast, readPrefs, relativeLast, TEXT,
  type BackupFormat, type BackupPrefs, type BackupReport, type LastBackup,
} from '../lib/backup'
import { errorText } from '../lib/errors'
import { readOfficeValue, writeOfficeValue } from '../lib/officeStorage'
import { useWallClock } from './wallClock'

/** Test seam: what takes the backup. */
export const backupTransport = { backupAll }

export const useBackup = defineStore('backup', {
  state: () => ({
    status: 'idle' as 'idle' | 'running' | 'success' | 'error',
    error: null as string | null,
    prefs: { ...DEFAULT_PREFS } as BackupPrefs,
    last: null as LastBackup | null,
  }),
  getters: {
    relativeLast: (s) => relativeLast(s.last, useWallClock().now),
    lastSummary: (s) => lastSummary(s.last),
    isDue: (s) => isDue(s.prefs, s.last, useWallClock().now),
  },
  actions: {
    hydrate() {
      useWallClock().ensureTicking()
      this.prefs = readPrefs(readOfficeValue(PREFS_KEY))
      this.last = readLast(readOfficeValue(LAST_KEY))
    },
    writePrefs() { writeOfficeValue(PREFS_KEY, JSON.stringify(this.prefs)) },
    setCadence(cadence: string) { this.prefs = { ...this.prefs, cadence }; this.writePrefs() },
    setFormat(format: BackupFormat) { this.prefs = { ...this.prefs, format }; this.writePrefs() },
    async runBackup(): Promise<BackupReport | null> {
      if (this.status === 'running') return null
      this.status = 'running'
      this.error = null
      try {
        const report = await backupTransport.backupAll(this.prefs.format)
        if (!report) { this.status = 'idle'; return null }
        this.last = lastRecord(Date.now(), report, this.prefs.format)
        writeOfficeValue(LAST_KEY, JSON.stringify(this.last))
        this.status = 'success'
        return report
      } catch (failure) {
        this.status = 'error'
        this.error = errorText(failure, TEXT.failed)
        throw failure
      }
    },
  },
})
