import { defineStore } from 'pinia'
import { errorText } from '../lib/errors'
import { makeApiFetch, makeFoldersApi, normalizeStats, sortNewestFirst, type Folder, type FolderStats, type SeedInput } from '../lib/api'
import { apiBaseUrl } from './hostSession'

/** Test seam: the HTTP layer the store talks through. */
export const foldersTransport = { api: makeFoldersApi(makeApiFetch({ baseUrl: apiBaseUrl })) }

export const useFolders = defineStore('folders', {
  state: () => ({
    status: 'idle' as 'idle' | 'loading' | 'ready' | 'error',
    error: null as string | null,
    folders: [] as Folder[],
    stats: {} as Record<string, FolderStats>,
  }),
  getters: { isReady: (s) => s.status === 'ready' },
  actions: {
    async refresh() {
      if (this.status === 'loading') return
      this.status = 'loading'
      this.error = null
      try {
        this.folders = sortNewestFirst(await foldersTransport.api.getAll())
        this.status = 'ready'
      } catch (failure) {
        this.status = 'error'
        this.error = errorText(failure, 'The case files did not load.')
      }
    },
    async refreshStats() {
      try { this.stats = normalizeStats(await foldersTransport.api.getStats()) } catch { /* keep the last ones */ }
    },
    insert(folder: Folder) {
      this.folders = sortNewestFirst([...this.folders.filter((f) => f.id !== folder.id), folder])
      return folder
    },
    async createFolder(name: string, color: string) {
      return this.insert(await foldersTransport.api.create({ name, color }))
    },
    async createSeeded(input: SeedInput) {
      return this.insert(await foldersTransport.api.createSeeded(input))
    },
    async updateFolder(id: string, changes: { name?: string; color?: string; archived?: boolean }) {
      const answer = await foldersTransport.api.update(id, changes)
      const has = this.folders.some((f) => f.id === id)
      const list = has ? this.folders.map((f) => (f.id === id ? answer : f)) : [...this.folders, answer]
      this.folders = sortNewestFirst(list)
      return answer
    },
    async deleteFolder(id: string) {
      await foldersTransport.api.remove(id)
      this.folders = this.folders.filter((f) => f.id !== id)
    },
  },
})
