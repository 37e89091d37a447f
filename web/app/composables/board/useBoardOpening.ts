// Opening the board of the current case file, and what the view forgets when the case file changes.
import { ref, watch } from 'vue'
import { contentBounds } from '~/lib/board/camera'
import { openBoardSession } from '~/lib/board/openBoardSession'
import { loadIdentity } from '~/lib/identity'
import { foldersTransport } from '~/stores/folders'
import { sessionWsUrl, useHostSession } from '~/stores/hostSession'
import type { BoardViewContext } from './boardViewContext'

export function useBoardOpening(ctx: BoardViewContext, folderId: () => string | null, onStatus: (status: string, error: string | null) => void) {
  const { session, board, canvas } = ctx
  const host = useHostSession()
  const opening = openBoardSession({
    identity: () => session.identity ?? loadIdentity(),
    loadSession: () => host.load(),
    initializeSession: (id, identity) => session.initialize(id, identity),
    initializeBoard: () => board.initialize(),
    wsUrl: () => sessionWsUrl(),
    connectedTo: (url) => (session.network.status === 'connected' || session.network.status === 'connecting') && session.network.url === url.replace(/\/+$/, ''),
    connect: (url) => session.connect({ url }),
    whenSynced: () => session.whenSynced(),
    officeClosed: () => host.officeClosed,
    findFolder: async (id) => (await foldersTransport.api.getAll()).find((f) => f.id === id) ?? null,
    upkeepFolderCard: (f) => board.upkeepFolderCard(f),
  })
  watch(() => [opening.state.status, opening.state.error] as const, ([s, e]) => onStatus(s, e), { immediate: true })

  /** The first framing happened (or was given up) for this board. */
  const framed = ref(false)
  /** The user acted on the camera since the board opened. */
  const userMoved = ref(false)
  watch(folderId, (id) => {
    framed.value = false
    userMoved.value = false
    void opening.open(id)
  }, { immediate: true })
  watch(() => opening.state.status, (s) => {
    if (s === 'ready' || s === 'error') canvas.resetCameraConstraint(contentBounds(board.objects))
  })
  return { opening, framed, userMoved }
}
