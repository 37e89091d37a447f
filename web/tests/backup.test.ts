import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { isDue, lastRecord, lastSummary, readPrefs, relativeLast, type BackupReport, type LastBackup } from '../app/lib/backup'
import { setCurrentOffice } from '../app/lib/officeStorage'
import { useBackup } from '../app/stores/backup'
import { useWallClock } from '../app/stores/wallClock'
import { fakeShell, installShell, installWindow, removeWindow } from './support'

const DAY = 86400000
const report = (over: Partial<BackupReport> = {}): BackupReport => ({
  targetDir: '/media/usb/backup', exported: [{ primaryPath: '/media/usb/backup/a.md', folderId: 'a', folderName: 'A' }],
  skipped: [], partial: [], indexPath: null, indexPartial: false, ...over,
})
const last = (ms: number, over: Partial<LastBackup> = {}): LastBackup => ({ ...lastRecord(ms, report(), 'markdown'), ...over })

describe('backup rules', () => {
  it.each([
    [null, 'manual', 'markdown'],
    ['not json', 'manual', 'markdown'],
    ['{"cadence":"weekly","format":"JSON"}', 'weekly', 'markdown'],
    ['{"format":"json"}', 'manual', 'json'],
    ['{"cadence":"daily","format":"json"}', 'daily', 'json'],
  ])('prefs %s read as %s, %s', (text, cadence, format) => expect(readPrefs(text)).toEqual({ cadence, format }))

  it('the reminder is due only past the whole period', () => {
    const t = 1_800_000_000_000
    const daily = { cadence: 'daily', format: 'markdown' as const }
    expect(isDue(daily, last(t), t + DAY)).toBe(false)
    expect(isDue(daily, last(t), t + DAY + 60000)).toBe(true)
    expect(isDue(daily, null, t)).toBe(true)
    expect(isDue({ cadence: 'hourly', format: 'json' }, null, t)).toBe(true)
    expect(isDue({ cadence: 'manual', format: 'json' }, null, t)).toBe(false)
    expect(isDue({ cadence: 'weekly', format: 'json' }, null, t)).toBe(false)
  })

  it.each([[0, 'just now'], [59999, 'just now'], [300000, '5m ago'], [3 * 3600000 + 1, '3h ago'], [2 * DAY + 5, '2d ago']])(
    '%d ms ago reads %s', (age, text) => expect(relativeLast(last(1000), 1000 + age)).toBe(text))

  it.each([
    [report(), '1 case file backed up, without the index'],
    [report({ exported: [...report().exported, ...report().exported, ...report().exported, ...report().exported], partial: ['B (b)'], skipped: ['C (c)'], indexPath: '/x/index.md' }),
      '4 case files backed up, 1 of them only in part, 1 skipped, with the index'],
    [report({ exported: [], indexPath: '/x/index.md', indexPartial: true }), '0 case files backed up, with part of the index'],
  ])('summary of %#', (r, text) => expect(lastSummary(lastRecord(5, r, 'markdown'))).toBe(text))
})

describe('backup store', () => {
  let dialog: (string | null)[]
  let sent: Record<string, unknown>[]
  beforeEach(() => {
    setActivePinia(createPinia())
    installWindow()
    setCurrentOffice('off1')
    dialog = []
    sent = []
    const shell = fakeShell({ backup_all_folders: (args) => { sent.push(args); return report({ targetDir: String(args.targetDir) }) } })
    shell.openDialog = async () => dialog.shift() ?? null
    installShell(shell)
  })
  afterEach(() => { removeWindow(); setCurrentOffice(null) })

  it('runs once at a time, records the last backup per office and keeps it across hydrations', async () => {
    const store = useBackup()
    store.hydrate()
    store.setFormat('json')
    dialog = ['/media/usb']
    const [first, second] = await Promise.all([store.runBackup(), store.runBackup()])
    expect(second).toBeNull()
    expect(first!.targetDir).toBe('/media/usb')
    expect(sent).toEqual([{ format: 'json', targetDir: '/media/usb' }])
    expect(store.status).toBe('success')
    const w = (globalThis as unknown as { window: { localStorage: { dump(): Record<string, string> } } }).window
    const stored = w.localStorage.dump()
    expect(JSON.parse(stored['tavrin.backup.prefs.off1']!)).toEqual({ cadence: 'manual', format: 'json' })
    expect(JSON.parse(stored['tavrin.backup.last.off1']!)).toMatchObject({ targetDir: '/media/usb', format: 'json', exportedCount: 1, indexIncluded: false })

    setActivePinia(createPinia())
    const again = useBackup()
    again.hydrate()
    expect(again.last!.targetDir).toBe('/media/usb')
    useWallClock().now = again.last!.ms + 3 * 3600000
    expect(again.relativeLast).toBe('3h ago')
    setCurrentOffice('off2')
    again.hydrate()
    expect([again.last, again.prefs.format]).toEqual([null, 'markdown'])
  })

  it('a cancelled folder dialog writes nothing; a browser refuses with its sentence', async () => {
    const store = useBackup()
    store.hydrate()
    expect(await store.runBackup()).toBeNull()
    expect([store.status, store.last, sent.length]).toEqual(['idle', null, 0])
    removeWindow()
    installWindow()
    await expect(store.runBackup()).rejects.toThrow('Only the desktop app can take a backup.')
    expect([store.status, store.error]).toEqual(['error', 'Only the desktop app can take a backup.'])
  })

  it('the dot shows at once for an hourly reminder with no backup', () => {
    const store = useBackup()
    store.hydrate()
    expect(store.isDue).toBe(false)
    store.setCadence('hourly')
    expect(store.isDue).toBe(true)
  })
})
