import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { dialogPath, documentRefusal, fileNameOfPath, mediaKindOf, pickMedia, REFUSAL } from '../app/lib/media/pick'
import { UPLOAD_TEXT, uploadFile, type FormPost, type IntakeResult } from '../app/lib/media/upload'
import { createMediaIntake, type IntakeDeps } from '../app/lib/media/intake'
import { recordPlacement } from '../app/lib/media/recordPlacement'
import { useMediaTransit } from '../app/stores/mediaTransit'
import { useBoardUi } from '../app/stores/boardUi'
import { useCrdtBoard } from '../app/stores/crdtBoard'
import { useCrdtSession } from '../app/stores/crdtSession'
import { fakeShell, installWindow, removeWindow } from './support'
import { SHELL_GLOBAL } from '../app/lib/platform'

const file = (name: string, type = '', bytes = 3) => new File([new Uint8Array(bytes)], name, { type })

describe('kinds of files', () => {
  it.each([
    ['clip.bin', 'video/mp4', 'video'], ['x', 'image/svg+xml', 'image'], ['photo.jpg', 'application/pdf', 'document'],
    ['photo.JPG', '', 'image'], ['photo.jpg', 'application/octet-stream', 'image'], ['film.MKV', '', 'video'],
    ['.png', '', 'document'], ['notes.txt', '', 'document'], ['noext', '', 'document'], ['a.tar.webm', '', 'video'],
  ])('%j typed %j is a %s', (name, type, kind) => expect(mediaKindOf(name, type)).toBe(kind))

  it('a document record refuses pictures and clips, by type for files and by name for paths', () => {
    expect(documentRefusal({ file: file('scan.pdf', 'image/jpeg') })).toBe(REFUSAL.image)
    expect(documentRefusal({ file: file('scan.jpg', 'application/pdf') })).toBeNull()
    expect(documentRefusal({ path: '/home/a/clip.mov', fileName: 'clip.mov' })).toBe(REFUSAL.video)
    expect(documentRefusal({ path: '/home/a/minutes.odt', fileName: 'minutes.odt' })).toBeNull()
  })

  it.each([
    ['/home/ann/Pictures/dock.png', 'dock.png'], ['C:\\Users\\Ann\\dock.png', 'dock.png'], ['dock.png', 'dock.png'],
    ['/home/ann/', 'image'], ['', 'image'], ['C:\\dir\\', 'image'],
  ])('the file name of %j is %j', (path, name) => expect(fileNameOfPath(path, 'image')).toBe(name))

  it.each([
    ['/home/a/b.png', '/home/a/b.png'], [['/x/1.png', '/x/2.png'], '/x/1.png'], [{ path: '/x/o.png' }, '/x/o.png'],
    ['file:///home/a/my%20b.png', '/home/a/my b.png'], ['file:///C:/Users/a/b.png', 'C:/Users/a/b.png'],
    ['file://%%bad', '%%bad'], [null, null], [[], null], ['', null], [{ path: 3 }, null],
  ])('a dialog answer %j gives %j', (answer, path) => expect(dialogPath(answer)).toBe(path))
})

type Answer = Awaited<ReturnType<FormPost>>
const poster = (answer: Answer, progress: [number, number][] = []): FormPost & { urls: string[]; forms: FormData[] } => {
  const urls: string[] = []
  const forms: FormData[] = []
  const post: FormPost = async (url, form, onProgress) => {
    urls.push(url); forms.push(form)
    for (const [l, t] of progress) onProgress(l, t)
    return answer
  }
  return Object.assign(post, { urls, forms })
}
const item = (over: Record<string, unknown> = {}) => JSON.stringify({ id: 'm1a2b3c4d5', kind: 'images', fileName: 'dock.png', mime: 'image/png', size: 3, ...over })

describe('uploads', () => {
  const base = async () => 'http://10.0.0.5:3883'

  it('posts one "file" part to the board route and reads the stored item', async () => {
    const post = poster({ status: 200, body: item() }, [[1, 4], [2, 0], [4, 4]])
    const seen: number[] = []
    const result = await uploadFile({ baseUrl: base, post }, { folderId: 'q7w2e9r4t1' }, file('dock.png', 'image/png'), (f) => seen.push(f))
    expect(result).toEqual({ success: true, filePath: '/media/folders/q7w2e9r4t1/images/m1a2b3c4d5', fileName: 'dock.png', mime: 'image/png', size: 3, mediaId: 'm1a2b3c4d5', kind: 'images' })
    expect(post.urls).toEqual(['http://10.0.0.5:3883/api/folders/q7w2e9r4t1/media'])
    expect((post.forms[0]!.get('file') as File).name).toBe('dock.png')
    expect(seen).toEqual([0.25, 1])
  })

  it('the index scope posts to the index route and answers an index path', async () => {
    const post = poster({ status: 200, body: item() })
    const result = await uploadFile({ baseUrl: base, post }, 'index', file('me.png', 'image/png'))
    expect(post.urls).toEqual(['http://10.0.0.5:3883/api/index/media'])
    expect(result).toMatchObject({ success: true, filePath: '/media/index/images/m1a2b3c4d5' })
  })

  it.each<[Answer, string]>([
    [{ status: 413, body: '{"error":"too_large"}' }, 'File is too large (max 100 MB)'],
    [{ status: 507, body: '{"error":"insufficient_storage"}' }, 'The host refused the upload. Its disk is nearly full.'],
    [{ status: 400, body: '{"error":"missing_file"}' }, 'The host refused the upload (400)'],
    [{ status: 302, body: '' }, 'The host refused the upload (302)'],
    [{ failure: 'network' }, 'The host did not answer'],
    [{ failure: 'timeout' }, 'The host took too long to answer'],
    [{ status: 200, body: 'not json' }, UPLOAD_TEXT.fallback],
    [{ status: 200, body: item({ kind: '../../etc' }) }, UPLOAD_TEXT.fallback],
    [{ status: 200, body: item({ id: '' }) }, UPLOAD_TEXT.fallback],
  ])('%j fails with %j', async (answer, text) => {
    expect(await uploadFile({ baseUrl: base, post: poster(answer) }, { folderId: 'f1' }, file('a.png'))).toEqual({ success: false, error: text })
  })

  it('a session without an HTTP port fails before anything is sent', async () => {
    const post = poster({ status: 200, body: item() })
    const result = await uploadFile({ baseUrl: async () => { throw new Error('Host HTTP server not ready') }, post }, { folderId: 'f1' }, file('a.png'))
    expect(result).toEqual({ success: false, error: 'Host HTTP server not ready' })
    expect(post.urls).toEqual([])
  })
})

/** An intake whose uploads wait until the test answers them. */
function heldIntake(picks: (File | { path: string; fileName: string } | null)[] = []) {
  const held: { name: string; answer: (a: Answer) => void; progress: (l: number, t: number) => void }[] = []
  const invoked: [string, Record<string, unknown>][] = []
  const deps: IntakeDeps = {
    baseUrl: async () => 'http://h:1',
    post: (_url, form, onProgress) => new Promise((answer) => held.push({ name: (form.get('file') as File).name, answer, progress: onProgress })),
    invoke: async (command, args) => { invoked.push([command, args]); if (args.filePath === '/bad') throw new Error('Cannot read the file: gone'); return JSON.parse(item({ fileName: 'x.pdf', kind: 'files' })) },
    pick: async () => { const p = picks.shift() ?? null; return p instanceof File ? { file: p } : p },
  }
  return { intake: createMediaIntake(deps), held, invoked }
}
const settled = () => new Promise((r) => setTimeout(r, 0))

describe('the intake', () => {
  it('is uploading while any upload runs, and not after one fails', async () => {
    const { intake, held } = heldIntake()
    const one = intake.ingestFile('f1', file('a.png'))
    const two = intake.ingestFile('f1', file('b.png'))
    await settled()
    expect(intake.isUploading).toBe(true)
    held[0]!.answer({ failure: 'network' })
    expect(await one).toEqual({ success: false, error: 'The host did not answer' })
    expect(intake.isUploading).toBe(true)
    held[1]!.answer({ status: 200, body: item() })
    expect((await two).success).toBe(true)
    expect(intake.isUploading).toBe(false)
  })

  it('imports a desktop path with the import commands, and shows the command\'s own failure', async () => {
    const { intake, invoked } = heldIntake([{ path: '/home/a/me.png', fileName: 'me.png' }])
    expect(await intake.ingest('f1', { path: '/bad', fileName: 'bad' })).toEqual({ success: false, error: 'Cannot read the file: gone' })
    expect(await intake.ingest('f1', { path: '/home/a/x.pdf', fileName: 'x.pdf' })).toMatchObject({ success: true, filePath: '/media/folders/f1/files/m1a2b3c4d5' })
    expect(await intake.pickAndIngestPortrait()).toMatchObject({ success: true, filePath: '/media/index/files/m1a2b3c4d5' })
    expect(await intake.pickAndIngestPortrait()).toBeNull()
    expect(invoked).toEqual([
      ['import_media', { folderId: 'f1', filePath: '/bad' }],
      ['import_media', { folderId: 'f1', filePath: '/home/a/x.pdf' }],
      ['import_index_media', { filePath: '/home/a/me.png' }],
    ])
    expect(intake.isUploading).toBe(false)
  })
})

describe('files on their way to the board', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    useCrdtSession().initialize('f1', { userId: 'u1', userName: 'Ann', color: '#123456' })
    useCrdtBoard().initialize()
  })
  const records = () => useCrdtBoard().objects.filter((r) => r.type !== 'folder')
  const ok = (name: string): Answer => ({ status: 200, body: item({ fileName: name }) })

  it('three dropped files land where they were dropped, each after its own upload, in any order', async () => {
    const { intake, held } = heldIntake()
    const place = recordPlacement('f1', intake)
    place.carry(file('a.png', 'image/png'), { x: 100, y: 100 })
    place.carry(file('b.mp4'), { x: 120, y: 120 })
    place.carry(file('c.pdf', 'application/pdf'), { x: 140, y: 140 })
    await settled()
    expect(useMediaTransit().copying.map((t) => t.type)).toEqual(['image', 'video', 'document'])
    held[1]!.progress(5, 10)
    expect(useMediaTransit().transits[1]!.progress).toBe(0.5)
    held[2]!.answer(ok('c.pdf')); held[0]!.answer(ok('a.png')); held[1]!.answer(ok('b.mp4'))
    await settled()
    const placed = records().map((r) => [r.type, r.x, r.y, r.content]).sort((p, q) => (p[1] as number) - (q[1] as number))
    expect(placed).toEqual([
      ['image', 100, 100, '/media/folders/f1/images/m1a2b3c4d5'],
      ['video', 120, 120, '/media/folders/f1/images/m1a2b3c4d5'],
      ['document', 140, 140, '/media/folders/f1/images/m1a2b3c4d5'],
    ])
    expect(records().find((r) => r.type === 'document')).toMatchObject({ fileName: 'c.pdf', mime: 'image/png', size: 3 })
    expect(useMediaTransit().transits).toEqual([])
  })

  it.each(['click first', 'upload first'])('a picked file waits for both its place and its copy (%s)', async (order) => {
    const { intake, held } = heldIntake([file('dock.png', 'image/png')])
    const transits = useMediaTransit()
    const ui = useBoardUi()
    let started = 0
    expect(await recordPlacement('f1', intake).begin('image', { onStart: () => started++ })).toBe(true)
    await settled()
    expect([ui.mode, ui.pendingObjectType, started]).toEqual(['creatingObject', 'image', 1])
    const id = ui.pendingTransitId!
    const click = () => { ui.cancelCreateObject(); transits.place(id, { x: 200, y: 40 }) }
    if (order === 'click first') click()
    held[0]!.answer(ok('dock.png'))
    await settled()
    if (order === 'upload first') { expect(records()).toEqual([]); click() }
    expect(records().map((r) => [r.type, r.x, r.y])).toEqual([['image', 200, 40]])
    expect(transits.transits).toEqual([])
  })

  it('a placement cancelled while the file copies places nothing and reports nothing', async () => {
    const { intake, held } = heldIntake([file('dock.png', 'image/png')])
    await recordPlacement('f1', intake).begin('image')
    useBoardUi().cancelCreateObject()
    held[0]!.answer(ok('dock.png'))
    await settled()
    expect([records(), useMediaTransit().transits, useMediaTransit().unplacedError]).toEqual([[], [], null])
  })

  it('a failed upload shows on its outline when placed, in the status when not, and ends the placement', async () => {
    const { intake, held } = heldIntake([file('huge.png', 'image/png')])
    const transits = useMediaTransit()
    const place = recordPlacement('f1', intake)
    place.carry(file('big.png', 'image/png'), { x: 0, y: 0 })
    await place.begin('image')
    await settled()
    held[0]!.answer({ status: 413, body: '' })
    held[1]!.answer({ status: 413, body: '' })
    await settled()
    expect(transits.placed.map((t) => t.error)).toEqual(['File is too large (max 100 MB)'])
    expect(transits.unplacedError).toBe('File is too large (max 100 MB)')
    expect(useBoardUi().mode).toBe('idle')
    transits.dismissErrors()
    expect([transits.transits, records()]).toEqual([[], []])
  })

  it('a file that lands after the board changed is not placed on the other board', async () => {
    const { intake, held } = heldIntake()
    recordPlacement('f1', intake).carry(file('a.png', 'image/png'), { x: 0, y: 0 })
    useCrdtSession().initialize('f2', { userId: 'u1', userName: 'Ann', color: '#123456' })
    useCrdtBoard().initialize()
    await settled()
    held[0]!.answer(ok('a.png'))
    await settled()
    expect([records(), useMediaTransit().transits]).toEqual([[], []])
  })

  it('a document refuses a picture without uploading it; a cancelled pick starts nothing', async () => {
    const { intake, held } = heldIntake([file('scan.jpg', 'image/jpeg')])
    const place = recordPlacement('f1', intake)
    expect(await place.begin('document', { at: { x: 20, y: 20 } })).toBe(true)
    expect(useMediaTransit().placed.map((t) => t.error)).toEqual(['That file is an image. Place it with ADD IMAGE.'])
    let started = false
    expect(await place.begin('video', { onStart: () => { started = true } })).toBe(false)
    await settled()
    expect([held.length, started, useBoardUi().mode]).toEqual([0, false, 'idle'])
  })

  it('a stored file waiting for a thread is tied to the new record', async () => {
    const board = useCrdtBoard()
    const src = board.createObject({ type: 'label', x: 0, y: 0 })
    const { intake, held } = heldIntake([file('dock.png', 'image/png')])
    await recordPlacement('f1', intake).begin('image', { at: { x: 400, y: 400 }, tie: { sourceObjectId: src, sourcePinId: `${src}-pin-top-right`, style: 'twine' } })
    await settled()
    held[0]!.answer(ok('dock.png'))
    await settled()
    const pic = board.objects.find((r) => r.type === 'image')!
    expect(board.connections.map((c) => [c.sourceObjectId, c.targetObjectId, c.targetPinId, c.style])).toEqual([[src, pic.id, `${pic.id}-pin-top-left`, 'twine']])
  })

  it('a pin map placed from its file starts taking pins', async () => {
    const { intake, held } = heldIntake([file('harbour.png', 'image/png')])
    await recordPlacement('f1', intake).begin('pinMap', { at: { x: 0, y: 40 } })
    await settled()
    held[0]!.answer(ok('harbour.png'))
    await settled()
    const map = useCrdtBoard().objects.find((r) => r.type === 'pinMap')!
    expect([map.filePath, useBoardUi().pinDropTargetId]).toEqual(['/media/folders/f1/images/m1a2b3c4d5', map.id])
  })

  it('progress stays within 0..1 and stops once the file is stored', () => {
    const transits = useMediaTransit()
    const id = transits.begin({ boardId: 'f1', type: 'image', fileName: 'a.png' })
    useBoardUi().setPendingTransit(id)
    transits.report(id, 1.7)
    expect(transits.byId(id)!.progress).toBe(1)
    transits.report(id, -1)
    expect(transits.byId(id)!.progress).toBe(0)
    transits.land(id, { success: true, filePath: '/media/folders/f1/images/x', fileName: '', mime: '', size: 0, mediaId: 'x', kind: 'images' } as IntakeResult)
    transits.report(id, 0.5)
    expect(transits.byId(id)).toMatchObject({ progress: null, file: { fileName: 'a.png', mime: '', size: 0 } })
  })
})

describe('the desktop window', () => {
  afterEach(() => removeWindow())
  it('picks with the open dialog of the category, and names the file by its path', async () => {
    const w = installWindow()
    const asked: unknown[] = []
    const answers: unknown[] = [['file:///home/ann/Harbour%20map.png'], null]
    w[SHELL_GLOBAL] = { ...fakeShell({}), openDialog: async (o: unknown) => { asked.push(o); return answers.shift() } }
    expect(await pickMedia('video')).toEqual({ path: '/home/ann/Harbour map.png', fileName: 'Harbour map.png' })
    expect(await pickMedia('document')).toBeNull()
    expect(asked).toEqual([
      { title: 'Select Video', filters: [{ name: 'Video Files', extensions: ['mp4', 'webm', 'ogg', 'mov', 'avi', 'mkv'] }], directory: false },
      { title: 'Select Document', filters: [{ name: 'Documents', extensions: ['pdf', 'txt', 'md', 'rtf', 'csv', 'doc', 'docx', 'odt', 'xls', 'xlsx', 'ods', 'ppt', 'pptx', 'odp', 'zip'] }], directory: false },
    ])
  })

  it('come from the host\'s HTTP port, and are empty while it is unknown', async () => {
    setActivePinia(createPinia())
    const w = installWindow()
    w[SHELL_GLOBAL] = fakeShell({})
    const { mediaSrc } = await import('../app/lib/media/src')
    const { useHostSession } = await import('../app/stores/hostSession')
    const host = useHostSession()
    host.$patch({ status: 'ready', session: { httpPort: 3883 } as never })
    expect(await mediaSrc('/media/folders/f1/images/m1')).toBe('http://127.0.0.1:3883/media/folders/f1/images/m1')
    expect(await mediaSrc('data:image/png;base64,AA')).toBe('data:image/png;base64,AA')
    host.$patch({ session: { httpPort: 0 } as never })
    expect(await mediaSrc('/media/folders/f1/images/m1')).toBe('')
  })
})
