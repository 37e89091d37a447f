import { defineStore } from 'pinia'
import { errorText, withRetries, type Sleep } from '../lib/errors'
import { invokeCommand, isDesktop } from '../lib/platform'
import { setCurrentOffice } from '../lib/officeStorage'
import {
  deleteMediaCache, normalizeSession, readHostSession, ServedHereError, TEXT,
  type HostSession, type OfficeServedHere, type OfficeStatus,
} from '../lib/session'

type Status = 'idle' | 'loading' | 'ready' | 'error'

// The one load in flight: concurrent callers share it.
let inflight: Promise<HostSession> | null = null

/** Test seam: the pauses of the session retries. */
export const sessionTiming: { sleep?: Sleep } = {}

export const useHostSession = defineStore('hostSession', {
  state: () => ({
    status: 'idle' as Status,
    error: null as string | null,
    session: null as HostSession | null,
    officeClosed: false,
    servedHere: null as (OfficeServedHere & { state: 'servedHere' }) | null,
  }),
  getters: {
    isReady: (s) => s.status === 'ready' && s.session !== null,
    officeId: (s) => s.session?.officeId ?? null,
    officeName: (s) => s.session?.officeName ?? null,
    officeShade: (s) => s.session?.officeShade ?? null,
    officeCabinet: (s) => s.session?.officeCabinet ?? null,
  },
  actions: {
    load(): Promise<HostSession> {
      if (inflight) return inflight
      const run = this.readSession()
      inflight = run
      const clear = () => { if (inflight === run) inflight = null }
      run.then(clear, clear)
      return run
    },

    async readSession(): Promise<HostSession> {
      this.status = 'loading'
      this.error = null
      try {
        const answer = isDesktop()
          ? await withRetries(async () => {
            try {
              return await readHostSession()
            } catch (failure) {
              let status: OfficeStatus | null = null
              try { status = await invokeCommand<OfficeStatus>('office_status', {}) } catch { status = null }
              if (status?.state === 'servedHere') throw new ServedHereError(status)
              throw failure
            }
          }, { attempts: 60, pauseMs: 250, fallback: TEXT.notStarted, isFatal: (f) => f instanceof ServedHereError, sleep: sessionTiming.sleep })
          : await withRetries(() => readHostSession(), { attempts: 20, pauseMs: 150, fallback: TEXT.noAnswer, sleep: sessionTiming.sleep })
        this.noteOffice(answer.officeId as string | undefined)
        const session = normalizeSession(answer)
        this.session = session
        this.status = 'ready'
        return session
      } catch (failure) {
        if (failure instanceof ServedHereError) this.servedHere = failure.served
        this.status = 'error'
        this.error = errorText(failure, TEXT.noAnswer)
        throw failure
      }
    },

    noteOffice(officeId: string | null | undefined): boolean {
      const id = officeId ? officeId : null
      const loaded = this.session?.officeId
      if (loaded && id && loaded !== id) {
        this.officeClosed = true
        void deleteMediaCache()
        return false
      }
      if (setCurrentOffice(id) && this.session) void deleteMediaCache()
      return true
    },

    noteServedHere(payload: OfficeServedHere) {
      if (this.session) return
      this.servedHere = { ...payload, state: 'servedHere' }
    },

    async refreshHealth(): Promise<boolean> {
      if (!this.session) return true
      try {
        const answer = await readHostSession(3000)
        if (this.noteOffice(answer.officeId as string | undefined) && this.session) {
          this.session = {
            ...this.session,
            persistenceDegraded: answer.persistenceDegraded === true,
            officeName: (answer.officeName as string | undefined) ?? this.session.officeName,
            officeShade: (answer.officeShade as string | undefined) ?? null,
            officeCabinet: (answer.officeCabinet as string | undefined) ?? null,
          }
        }
        return true
      } catch {
        return isDesktop()
      }
    },
  },
})

export async function ensureHostSession() {
  const store = useHostSession()
  if (!store.isReady) await store.load()
  return store
}

export async function apiBaseUrl(): Promise<string> {
  const store = await ensureHostSession()
  const port = store.session?.httpPort
  if (!port) throw new Error(TEXT.httpNotReady)
  if (isDesktop()) return `http://127.0.0.1:${port}`
  return `${location.protocol}//${location.hostname}:${port}`
}

export async function sessionWsUrl(): Promise<string | null> {
  try {
    const store = await ensureHostSession()
    return store.session?.wsUrl ?? null
  } catch {
    return null
  }
}
