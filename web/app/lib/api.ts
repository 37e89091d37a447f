import { eventTypeOf, repeatOf, type EventType, type Repeat } from './eventDates'

export interface Folder { id: string; name: string; color: string; createdAt: number; archived: boolean; isTemplate: boolean }

export interface FolderStats {
  objectCount: number; noteCount: number; mediaCount: number; pinMapCount: number; pollCount: number
  todoCount: number; linkCount: number; eventCount: number; contactCount: number; signupCount: number
  documentCount: number; connectionCount: number; lastUpdatedAt: number
  events: { date: string; repeat: Repeat; eventType: EventType }[]
  [key: string]: unknown
}

const RETRY_STATUSES = new Set([408, 409, 425, 429, 500, 502, 503, 504])

export interface ApiOptions {
  method?: 'GET' | 'POST' | 'PATCH' | 'DELETE'
  body?: unknown
  timeoutMs?: number
}

export interface ApiDeps { baseUrl: () => Promise<string>; fetch?: typeof fetch }

function causeText(cause: unknown): string {
  if (cause instanceof Error) return `[${cause.name}]: ${cause.message}`
  return String(cause)
}

export class ApiError extends Error {
  constructor(readonly method: string, readonly url: string, readonly status: number | null, statusText: string, cause?: unknown) {
    const answer = status === null ? '<no response>' : `${status} ${statusText}`
    super(`[${method}] "${url}": ${answer}${cause === undefined ? '' : ` ${causeText(cause)}`}`)
    this.name = 'ApiError'
  }
}

/** Requests to the host's API: JSON bodies, a time limit, one immediate retry of a failed GET. */
export function makeApiFetch(deps: ApiDeps) {
  return async function apiFetch<T = unknown>(route: string, options: ApiOptions = {}): Promise<T> {
    const base = await deps.baseUrl()
    const method = options.method ?? 'GET'
    const url = base + route
    const headers: Record<string, string> = {}
    let body: BodyInit | undefined
    if (options.body instanceof FormData) body = options.body
    else if (options.body !== undefined) {
      headers['content-type'] = 'application/json'
      headers.accept = 'application/json'
      body = JSON.stringify(options.body)
    }
    const attempts = method === 'GET' ? 2 : 1
    const doFetch = deps.fetch ?? globalThis.fetch
    let failure: ApiError | null = null
    for (let i = 0; i < attempts; i++) {
      let response: Response
      try {
        response = await doFetch(url, { method, headers, body, signal: AbortSignal.timeout(options.timeoutMs ?? 10000) })
      } catch (cause) {
        failure = new ApiError(method, url, null, '', cause)
        continue
      }
      if (!response.ok) {
        failure = new ApiError(method, url, response.status, response.statusText)
        if (RETRY_STATUSES.has(response.status)) continue
        throw failure
      }
      const type = response.headers.get('content-type') ?? ''
      return (type.includes('json') ? await response.json() : undefined) as T
    }
    throw failure!
  }
}

export function normalizeStats(answer: Record<string, Record<string, unknown>>): Record<string, FolderStats> {
  const out: Record<string, FolderStats> = {}
  for (const [id, entry] of Object.entries(answer ?? {})) {
    const events = Array.isArray(entry.events) ? entry.events : []
    out[id] = {
      ...entry,
      pinMapCount: (entry.pinMapCount as number | undefined) ?? 0,
      contactCount: (entry.contactCount as number | undefined) ?? 0,
      events: events.map((e: Record<string, unknown>) => ({ date: e.date as string, repeat: repeatOf(e.repeat), eventType: eventTypeOf(e.eventType) })),
    } as FolderStats
  }
  return out
}

export interface SeedInput { id: string; name: string; color: string; media: string[]; update: Uint8Array }

export function makeFoldersApi(apiFetch: ReturnType<typeof makeApiFetch>) {
  const api = {
    getAll: () => apiFetch<Folder[]>('/api/folders'),
    getStats: () => apiFetch<Record<string, Record<string, unknown>>>('/api/folders/stats'),
    create: (input: { name: string; color: string }) =>
      apiFetch<Folder>('/api/folders', { method: 'POST', body: { name: input.name, color: input.color } }),
    createSeeded: (input: SeedInput) => {
      const { update, ...meta } = input
      const form = new FormData()
      form.append('meta', JSON.stringify(meta))
      form.append('update', new Blob([update as Uint8Array<ArrayBuffer>], { type: 'application/octet-stream' }), 'update')
      return apiFetch<Folder>('/api/folders/seeded', { method: 'POST', body: form, timeoutMs: 120000 })
    },
    update: (id: string, changes: { name?: string; color?: string; archived?: boolean }) => {
      const body: Record<string, unknown> = { id }
      for (const key of ['name', 'color', 'archived'] as const) if (changes[key] !== undefined) body[key] = changes[key]
      return apiFetch<Folder>('/api/folders', { method: 'PATCH', body })
    },
    remove: async (id: string) => { await apiFetch('/api/folders', { method: 'DELETE', body: { id } }) },
    getById: async (id: string) => (await api.getAll()).find((f) => f.id === id) ?? null,
  }
  return api
}

/** Newest first; equal times keep their order. */
export function sortNewestFirst(folders: Folder[]): Folder[] {
  return folders.map((f, i) => [f, i] as const).sort((a, b) => b[0].createdAt - a[0].createdAt || a[1] - b[1]).map(([f]) => f)
}
