import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { makeApiFetch, makeFoldersApi, normalizeStats } from '../app/lib/api'
import { foldersTransport, useFolders } from '../app/stores/folders'

const BASE = 'http://host.lan:3883'
const json = (body: unknown, status = 200, statusText = 'OK') =>
  new Response(JSON.stringify(body), { status, statusText, headers: { 'content-type': 'application/json' } })

function client(fetchMock: ReturnType<typeof vi.fn>) {
  return makeApiFetch({ baseUrl: async () => BASE, fetch: fetchMock as unknown as typeof fetch })
}

describe('apiFetch', () => {
  it.each([
    ['GET 503 twice fails after two attempts', 'GET', [503, 503], 2, '[GET] "http://host.lan:3883/api/folders": 503 Service Unavailable'],
    ['GET 404 fails after one', 'GET', [404], 1, '[GET] "http://host.lan:3883/api/folders": 404 Not Found'],
    ['DELETE 404 is sent once', 'DELETE', [404], 1, '[DELETE] "http://host.lan:3883/api/folders": 404 Not Found'],
    ['POST 503 is sent once', 'POST', [503], 1, '[POST] "http://host.lan:3883/api/folders": 503 Service Unavailable'],
  ])('%s', async (_n, method, statuses, calls, text) => {
    const texts: Record<number, string> = { 503: 'Service Unavailable', 404: 'Not Found' }
    const fetchMock = vi.fn()
    for (const s of statuses) fetchMock.mockResolvedValueOnce(json({ error: 'x' }, s, texts[s]))
    await expect(client(fetchMock)('/api/folders', { method: method as 'GET', body: method === 'GET' ? undefined : { id: 'a' } })).rejects.toThrow(text)
    expect(fetchMock).toHaveBeenCalledTimes(calls)
  })

  it('retries a GET once after no answer and names the cause', async () => {
    const timeout = new DOMException('The operation was aborted due to timeout', 'TimeoutError')
    const fetchMock = vi.fn().mockRejectedValueOnce(timeout).mockRejectedValueOnce(timeout)
    await expect(client(fetchMock)('/api/folders')).rejects.toThrow(
      '[GET] "http://host.lan:3883/api/folders": <no response> [TimeoutError]: The operation was aborted due to timeout')
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })

  it('sends JSON with its headers and parses a JSON answer', async () => {
    const fetchMock = vi.fn().mockResolvedValue(json({ id: 'n' }))
    await expect(client(fetchMock)('/api/folders', { method: 'PATCH', body: { id: 'n', name: 'X' } })).resolves.toEqual({ id: 'n' })
    const [url, init] = fetchMock.mock.calls[0]!
    expect(url).toBe(`${BASE}/api/folders`)
    expect(init.headers).toEqual({ 'content-type': 'application/json', accept: 'application/json' })
    expect(init.body).toBe('{"id":"n","name":"X"}')
  })

  it('sends nothing when the base address cannot be had', async () => {
    const fetchMock = vi.fn()
    const apiFetch = makeApiFetch({ baseUrl: async () => { throw new Error('Host HTTP server not ready') }, fetch: fetchMock as unknown as typeof fetch })
    await expect(apiFetch('/api/folders')).rejects.toThrow('Host HTTP server not ready')
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('sends the seeded case file as meta then update', async () => {
    const fetchMock = vi.fn().mockResolvedValue(json({ id: 'abcdefghij' }))
    await makeFoldersApi(client(fetchMock)).createSeeded({ id: 'abcdefghij', name: 'N', color: '#c5d4be', media: ['/media/folders/a/images/b'], update: new Uint8Array([1, 2]) })
    const form = fetchMock.mock.calls[0]![1].body as FormData
    expect([...form.keys()]).toEqual(['meta', 'update'])
    expect(JSON.parse(form.get('meta') as string)).toEqual({ id: 'abcdefghij', name: 'N', color: '#c5d4be', media: ['/media/folders/a/images/b'] })
    const file = form.get('update') as File
    expect([file.name, file.type, file.size]).toEqual(['update', 'application/octet-stream', 2])
  })
})

describe('normalizeStats', () => {
  it('defaults counts and normalises events', () => {
    expect(normalizeStats({ a: { objectCount: 2, events: [{ date: '2025-01-01', repeat: 'daily', eventType: 'open' }] }, b: { objectCount: 0 } })).toEqual({
      a: { objectCount: 2, pinMapCount: 0, contactCount: 0, events: [{ date: '2025-01-01', repeat: 'none', eventType: 'deadline' }] },
      b: { objectCount: 0, pinMapCount: 0, contactCount: 0, events: [] },
    })
  })
})

describe('folders store', () => {
  const folder = (id: string, createdAt: number) => ({ id, name: id, color: '#c5d4be', createdAt, archived: false, isTemplate: false })
  const api = foldersTransport.api
  beforeEach(() => { setActivePinia(createPinia()); foldersTransport.api = { ...api } })

  it('lists newest first and ignores a second refresh while one runs', async () => {
    let answer!: (v: unknown) => void
    const getAll = vi.fn(() => new Promise((r) => { answer = r }))
    foldersTransport.api.getAll = getAll as never
    const store = useFolders()
    const first = store.refresh()
    await store.refresh()
    answer([folder('a', 1), folder('c', 3), folder('b', 2)])
    await first
    expect(getAll).toHaveBeenCalledTimes(1)
    expect(store.folders.map((f) => f.id)).toEqual(['c', 'b', 'a'])
  })

  it('keeps the list and says so when the refresh fails', async () => {
    const store = useFolders()
    store.folders = [folder('a', 1)]
    foldersTransport.api.getAll = vi.fn(async () => { throw {} }) as never
    await store.refresh()
    expect(store.status).toBe('error')
    expect(store.error).toBe('The case files did not load.')
    expect(store.folders).toHaveLength(1)
  })

  it('appends an updated case file the list does not hold', async () => {
    const store = useFolders()
    store.folders = [folder('a', 1)]
    foldersTransport.api.update = vi.fn(async () => folder('z', 5)) as never
    await store.updateFolder('z', { name: 'z' })
    expect(store.folders.map((f) => f.id)).toEqual(['z', 'a'])
  })

  it('keeps the entry when the delete fails', async () => {
    const store = useFolders()
    store.folders = [folder('a', 1)]
    foldersTransport.api.remove = vi.fn(async () => { throw new Error('[DELETE] "x": 404 Not Found') }) as never
    await expect(store.deleteFolder('a')).rejects.toThrow(/^\[DELETE\].*404 Not Found$/)
    expect(store.folders).toHaveLength(1)
  })
})
