// A Node peer on a board room: seeds records through the client's own board model and reads what browsers wrote.
import WebSocket from 'ws'
import { DocSession } from '../app/lib/docSession'
import { BoardModel } from '../app/lib/board/boardDoc'
import type { HostUnderTest } from './harness'

const WS = WebSocket as unknown as typeof globalThis.WebSocket
// Node 20 has no WebSocket of its own; the provider looks for one when it reconnects.
globalThis.WebSocket ??= WS

export interface BoardPeer { session: DocSession; model: BoardModel; close(): void }

export async function openBoardPeer(host: HostUnderTest, folderId: string): Promise<BoardPeer> {
  const session = new DocSession(`office:${host.officeId}/board:${folderId}`, { awareness: true, WebSocketImpl: WS })
  session.connect(`ws://127.0.0.1:${host.wsPort}`)
  await session.whenSynced()
  return { session, model: new BoardModel(session.doc), close: () => session.destroy() }
}
