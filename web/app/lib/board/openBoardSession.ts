// Opening one board: session, live document, connection, sync, then the board's own case-file card.
import { reactive } from 'vue'
import { errorText } from '../errors'
import type { LocalIdentity } from '../identity'

export interface BoardOpening { status: 'idle' | 'starting' | 'ready' | 'error'; error: string | null }

export interface OpeningDeps {
  identity(): LocalIdentity
  loadSession(): Promise<unknown>
  initializeSession(folderId: string, identity: LocalIdentity): void
  initializeBoard(): void
  wsUrl(): Promise<string | null>
  /** Whether the session is already connected or connecting to that address. */
  connectedTo(url: string): boolean
  connect(url: string): void
  whenSynced(): Promise<void>
  officeClosed(): boolean
  /** Reads the case-file list; answers the case file when it is there. */
  findFolder(folderId: string): Promise<{ id: string; name: string; color: string } | null>
  upkeepFolderCard(folder: { id: string; name: string; color: string }): void
}

export function openBoardSession(deps: OpeningDeps) {
  const state = reactive<BoardOpening>({ status: 'idle', error: null })
  let run = 0

  async function open(folderId: string | null): Promise<void> {
    const mine = ++run
    const stale = () => mine !== run
    if (!folderId) { Object.assign(state, { status: 'idle', error: null }); return }
    Object.assign(state, { status: 'starting', error: null })
    try {
      const identity = deps.identity()
      await deps.loadSession()
      if (stale()) return
      deps.initializeSession(folderId, identity)
      deps.initializeBoard()
      const url = await deps.wsUrl()
      if (stale()) return
      if (url) {
        if (!deps.connectedTo(url)) deps.connect(url)
        await deps.whenSynced()
        if (stale() || deps.officeClosed()) return
        deps.initializeBoard()
      }
      const folder = await deps.findFolder(folderId)
      if (stale()) return
      if (folder) deps.upkeepFolderCard(folder)
      state.status = 'ready'
    } catch (failure) {
      if (stale()) return
      Object.assign(state, { status: 'error', error: errorText(failure, 'This board did not open.') })
    }
  }

  return { state, open, abandon: () => { run++ } }
}
