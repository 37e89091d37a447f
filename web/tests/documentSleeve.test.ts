import { describe, expect, it } from 'vitest'
import { ActivationGate, documentAction, originalPath, sizeText, sleeveTitle, storedPath, typeBadge } from '../app/lib/records/documentSleeve'
import { boardTally, caseFileLook } from '../app/lib/records/caseFileCard'
import type { RecordKind } from '../app/lib/board/kinds'

describe('document sleeve', () => {
  it.each([
    ['notes.PDF', '', 'PDF', 'Open'], ['budget.xlsx', '', 'XLSX', 'Save'], ['archive', 'application/zip', 'FILE', 'Save'],
    ['readme', 'text/markdown; charset=utf-8', 'MD', 'Save'], ['list.csv', 'text/csv', 'CSV', 'Open'],
    ['odd.toolong', 'text/plain', 'TXT', 'Save'], ['notes.md', '', 'MD', 'Open'], ['a.tXt', '', 'TXT', 'Open'],
  ])('%s (%s)', (name, mime, badge, action) => {
    expect([typeBadge(name, mime), documentAction(name)]).toEqual([badge, action])
  })

  it.each([[0, '0 B'], [999, '999 B'], [1500, '1.5 KB'], [1000, '1 KB'], [12000000, '12 MB'], [9960, '10 KB'], [5e12, '5000 GB'], [-3, '-3 B'], ['x', '0 B']])(
    '%s bytes read %s', (n, text) => {
      expect(sizeText(n)).toBe(text)
    })

  it.each([
    ['a board media path', '/media/folders/abc123/files/k2k2k2k2k2', 'lease draft.pdf', '/media/folders/abc123/files/k2k2k2k2k2?original=1&name=lease+draft.pdf'],
    ['no file name', '/media/folders/abc123/files/k2', '', '/media/folders/abc123/files/k2?original=1'],
    ['its own query is dropped', '/media/folders/abc123/files/k2?original=0&x=1', 'a&b.txt', '/media/folders/abc123/files/k2?original=1&name=a%26b.txt'],
    ['another address opens nothing', 'https://elsewhere.example/x.pdf', 'x.pdf', ''],
    ['a route that climbs out opens nothing', '/media/folders/../../api/folders', 'x', ''],
    ['javascript opens nothing', 'javascript:alert(1)', 'x', ''],
    ['the index media opens nothing', '/media/index/images/p6', 'x', ''],
  ])('%s', (_n, path, name, expected) => {
    expect(originalPath(path, name)).toBe(expected)
  })

  it('a desktop copy names only the stored route', () => {
    expect([storedPath('/media/folders/f1/files/d5?original=1'), storedPath('/etc/passwd')]).toEqual(['/media/folders/f1/files/d5', ''])
  })

  it('tooltips name the file, its size and the gesture', () => {
    const hints = { open: 'double-click to open', saveCopy: 'double-tap to save a copy' }
    expect(sleeveTitle({ fileName: 'lease.pdf', heading: 'Lease', size: 1500, action: 'Open', hints })).toBe('lease.pdf, 1.5 KB. Double-click to open.')
    expect(sleeveTitle({ fileName: '', heading: '', size: 3, action: 'Save', hints })).toBe('Untitled, 3 B. Double-tap to save a copy.')
  })

  it('two activations within 800 ms open once', () => {
    const gate = new ActivationGate()
    expect([gate.pass(1000), gate.pass(1500), gate.pass(1801), gate.pass(2000)]).toEqual([true, false, true, false])
  })
})

describe('case-file cards', () => {
  const folders = [{ id: 'f1', name: 'Repairs', color: '#c5d4be', createdAt: 1, archived: false, isTemplate: false }]
  it.each([
    ['the cabinet wins', { folderId: 'f1', name: 'Old', color: '#dcc4c4' }, { name: 'Repairs', color: '#c5d4be', known: true }],
    ['own copies for a case file the list lacks', { folderId: 'zz', name: 'Old', color: '#dcc4c4' }, { name: 'Old', color: '#dcc4c4', known: false }],
    ['no name, a colour that is no colour', { folderId: 'zz', name: '', color: 'red;background:url(x)' }, { name: 'Untitled', color: '#c8d4c0', known: false }],
  ])('%s', (_n, record, expected) => {
    expect(caseFileLook(record, folders)).toEqual(expected)
  })

  it('counts the other records by kind, then threads and the last change', () => {
    const at = (day: number) => new Date(2026, 0, day)
    const r = (id: string, type: RecordKind, day = 1) => ({ id, type, updatedAt: at(day) })
    const board = [r('folder-f1', 'folder', 30), r('a', 'text'), r('b', 'text', 5), r('c', 'text'), r('d', 'image', 3)]
    expect(boardTally(board, 'folder-f1', 2, 'en-US')).toEqual({ holds: '3 notes · 1 photo', more: '2 threads · last touched Jan 5' })
    expect(boardTally([r('folder-f1', 'folder')], 'folder-f1', 0, 'en-US')).toEqual({ holds: 'empty folder', more: '' })
    expect(boardTally([r('folder-f1', 'folder'), r('p', 'poll', 2)], 'folder-f1', 1, 'en-US').more).toBe('1 thread · last touched Jan 2')
  })
})
