import { defineStore } from 'pinia'
import { errorText } from '../lib/errors'
import { isDesktop, pickDirectory } from '../lib/platform'
import { officeCommands } from '../lib/session'
import { useHostSession } from './hostSession'

export interface OfficeListItem {
  id: string; name: string; path: string; lastOpenedAt: number; open: boolean; missing: boolean
  problem: string | null; syncWarning: string | null; shade: string | null; cabinet: string | null
}

export interface LocationCheck {
  path: string; exists: boolean; isOffice: boolean; notEmpty: boolean; nestedIn: string | null; syncWarning: string | null
}

/** Test seam: a full page load of "/". */
export const officeNavigation = { reload: () => { location.assign('/') } }

export const useOffice = defineStore('office', {
  state: () => ({
    status: 'idle' as 'idle' | 'loading' | 'ready' | 'error',
    error: null as string | null,
    offices: [] as OfficeListItem[],
    openId: null as string | null,
    switching: false,
    requestedPath: null as string | null,
  }),
  getters: {
    open: (s) => s.offices.find((o) => o.id === s.openId) ?? null,
  },
  actions: {
    async refresh() {
      if (!isDesktop()) { this.status = 'ready'; return }
      this.error = null
      this.status = 'loading'
      try {
        const answer = (await officeCommands.list()) as { offices: OfficeListItem[]; openId: string | null }
        this.offices = answer.offices
        this.openId = answer.openId
        this.status = 'ready'
      } catch (failure) {
        this.status = 'error'
        this.error = errorText(failure)
      }
    },
    async runSwitch(command: () => Promise<unknown>) {
      if (this.switching) return
      this.error = null
      this.switching = true
      try {
        await command()
        this.reloadIntoOpenOffice()
      } catch (failure) {
        await this.failSwitch(failure)
      }
    },
    switchTo(id: string) { return this.runSwitch(() => officeCommands.switchTo(id)) },
    openAt(path: string) { return this.runSwitch(() => officeCommands.openAt(path)) },
    create(parentDir: string, name: string) { return this.runSwitch(() => officeCommands.create(parentDir, name)) },
    async failSwitch(failure: unknown) {
      await this.refresh()
      this.error = errorText(failure)
      this.switching = false
    },
    async locateAndOpen() {
      const path = await pickDirectory('Locate an office')
      if (path) await this.openAt(path)
    },
    async inspect(parentDir: string, name: string): Promise<LocationCheck | null> {
      try {
        return (await officeCommands.inspect(parentDir, name)) as LocationCheck
      } catch (failure) {
        this.error = errorText(failure)
        return null
      }
    },
    async runAndRefresh(command: () => Promise<unknown>, reloadSessionFor?: string) {
      this.error = null
      try {
        await command()
        await this.refresh()
        if (reloadSessionFor !== undefined && reloadSessionFor === this.openId) await useHostSession().load()
      } catch (failure) {
        this.error = errorText(failure)
      }
    },
    rename(id: string, name: string) { return this.runAndRefresh(() => officeCommands.rename(id, name)) },
    forget(id: string) { return this.runAndRefresh(() => officeCommands.forget(id)) },
    setShade(id: string, shade: string | null) { return this.runAndRefresh(() => officeCommands.setShade(id, shade), id) },
    setCabinet(id: string, cabinet: string | null) { return this.runAndRefresh(() => officeCommands.setCabinet(id, cabinet), id) },
    noteRequest(path: string) { this.error = null; this.requestedPath = path },
    dismissRequest() { this.requestedPath = null },
    async acceptRequest() { if (this.requestedPath) await this.openAt(this.requestedPath) },
    reloadIntoOpenOffice() { officeNavigation.reload() },
  },
})
