// A stand-in for the LAN host: the built web root and the session route over HTTP, and
// real Yjs rooms (the npm y-websocket server) over WebSocket, with the host's room-name rule.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import { createReadStream, existsSync, statSync } from 'node:fs'
import { extname, join, normalize, resolve } from 'node:path'
import type { AddressInfo } from 'node:net'
import { WebSocketServer, type WebSocket } from 'ws'
import { setupWSConnection, docs } from '@y/websocket-server/utils'

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.webp': 'image/webp', '.png': 'image/png', '.ico': 'image/x-icon', '.svg': 'image/svg+xml', '.woff2': 'font/woff2',
  '.webmanifest': 'application/manifest+json', '.txt': 'text/plain; charset=utf-8', '.pdf': 'application/pdf',
}

const UPLOAD_LIMIT = 104857600

export interface FakeHostOptions {
  webRoot?: string
  officeId?: string
  officeName?: string
  /** Boards whose first N openings fail with "board-open-failed". */
  failBoardOpens?: number
}

export interface HostHandle {
  httpPort: number
  wsPort: number
  officeId: string
  url: string
  /** Stops answering: sockets closed, listeners down. */
  pause(): Promise<void>
  /** Listens again on the same ports. */
  resume(): Promise<void>
  /** Serves another office from now on: old rooms are refused, the session names the new id. */
  switchOffice(id: string, name: string): void
  close(): Promise<void>
}

function listen(server: Server, port = 0): Promise<number> {
  return new Promise((ok, fail) => {
    server.once('error', fail)
    server.listen(port, '127.0.0.1', () => ok((server.address() as AddressInfo).port))
  })
}

function closeServer(server: Server): Promise<void> {
  return new Promise((ok) => { server.closeAllConnections?.(); server.close(() => ok()) })
}

export async function startFakeHost(options: FakeHostOptions = {}): Promise<HostHandle> {
  let officeId = options.officeId ?? 'k3f9m2p1qz'
  let officeName = options.officeName ?? 'Tenants Union'
  const folders: { id: string; name: string; color: string; createdAt: number; archived: boolean; isTemplate: boolean }[] = []
  const webRoot = options.webRoot ? resolve(options.webRoot) : null
  let failOpens = options.failBoardOpens ?? 0
  let wsPort = 0
  let httpPort = 0

  const serveFile = (req: IncomingMessage, res: ServerResponse) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)
    if (!webRoot) { res.writeHead(404).end(); return }
    const candidates = [path, join(path, 'index.html'), `${path}.html`]
    for (const c of candidates) {
      const file = normalize(join(webRoot, c))
      if (file.startsWith(webRoot) && existsSync(file) && statSync(file).isFile()) {
        res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
        createReadStream(file).pipe(res)
        return
      }
    }
    res.writeHead(404, { 'content-type': TYPES['.html']! })
    createReadStream(join(webRoot, '200.html')).pipe(res)
  }

  const handle = (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname
    if (path === '/api/session' || path === '/api/health') {
      const host = (req.headers.host ?? 'localhost').replace(/:\d+$/, '')
      res.writeHead(200, { 'content-type': 'application/json' })
      res.end(JSON.stringify({
        wsUrl: `ws://${host}:${wsPort}`, wsPort, httpPort, persistenceDegraded: false,
        network: { kind: 'lan', ssid: null }, localIps: ['127.0.0.1'], officeId, officeName, officeShade: null, officeCabinet: null,
      }))
      return
    }
    if (path === '/api/folders' || path === '/api/folders/stats') {
      folderRoute(req, res, path)
      return
    }
    const upload = /^\/api\/(?:folders\/([^/]+)|index)\/media$/.exec(path)
    if (upload && req.method === 'POST') { mediaUpload(req, res, upload[1] ?? null); return }
    if (path.startsWith('/media/')) { mediaFile(req, res, path); return }
    serveFile(req, res)
  }

  const folderRoute = (req: IncomingMessage, res: ServerResponse, path: string) => {
    const send = (status: number, body: unknown) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(body)) }
    if (path === '/api/folders/stats') { send(200, {}); return }
    if (req.method === 'GET') { send(200, folders); return }
    let raw = ''
    req.on('data', (c) => { raw += c })
    req.on('end', () => {
      const body = JSON.parse(raw || '{}')
      if (req.method === 'POST') {
        const folder = { id: Math.random().toString(36).slice(2, 12).padEnd(10, '0'), name: body.name, color: body.color, createdAt: Date.now(), archived: false, isTemplate: false }
        folders.push(folder)
        send(200, folder)
        return
      }
      const index = folders.findIndex((f) => f.id === body.id)
      if (index < 0) { send(404, { error: 'not_found' }); return }
      if (req.method === 'PATCH') { Object.assign(folders[index]!, body); send(200, folders[index]); return }
      folders.splice(index, 1)
      send(200, { ok: true })
    })
  }

  // Media as the host keeps it: one file per id, served back under the path the client builds from the answer.
  const media = new Map<string, { bytes: Buffer; type: string }>()
  const mediaUpload = (req: IncomingMessage, res: ServerResponse, folderId: string | null) => {
    const send = (status: number, body: unknown) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(body)) }
    if (folderId !== null && !/^[0-9a-z]{1,64}$/.test(folderId)) { req.resume(); send(400, { error: 'invalid_folder_id' }); return }
    if (Number(req.headers['content-length'] ?? 0) > UPLOAD_LIMIT) { req.resume(); send(413, { error: 'too_large' }); return }
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', async () => {
      let file: File | null = null
      try {
        const form = await new Request('http://x/', { method: 'POST', headers: { 'content-type': req.headers['content-type'] ?? '' }, body: Buffer.concat(chunks) }).formData()
        const part = form.get('file')
        file = part instanceof File ? part : null
      } catch { file = null }
      if (!file) { send(400, { error: 'missing_file' }); return }
      const type = file.type || 'application/octet-stream'
      const kind = type.startsWith('video/') ? 'videos' : type.startsWith('image/') ? 'images' : 'files'
      const id = Math.random().toString(36).slice(2, 12).padEnd(10, '0')
      const bytes = Buffer.from(await file.arrayBuffer())
      media.set(folderId === null ? `/media/index/${kind}/${id}` : `/media/folders/${folderId}/${kind}/${id}`, { bytes, type })
      send(200, { id, kind, fileName: file.name, mime: type, size: bytes.length })
    })
  }
  const mediaFile = (req: IncomingMessage, res: ServerResponse, path: string) => {
    const item = media.get(path)
    if (!item) { res.writeHead(404).end(); return }
    const range = /^bytes=(\d*)-(\d*)$/.exec(String(req.headers.range ?? ''))
    if (range && (range[1] || range[2])) {
      const size = item.bytes.length
      const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]))
      const end = range[1] && range[2] ? Math.min(size - 1, Number(range[2])) : size - 1
      if (start >= size || start > end) { res.writeHead(416, { 'content-range': `bytes */${size}` }).end(); return }
      res.writeHead(206, { 'content-type': item.type, 'accept-ranges': 'bytes', 'content-range': `bytes ${start}-${end}/${size}`, 'content-length': end - start + 1 })
      res.end(item.bytes.subarray(start, end + 1))
      return
    }
    res.writeHead(200, { 'content-type': item.type, 'accept-ranges': 'bytes', 'content-length': item.bytes.length })
    res.end(item.bytes)
  }

  let http = createServer(handle)
  let wsHttp = createServer()
  let wss = new WebSocketServer({ server: wsHttp })
  const sockets = new Set<WebSocket>()
  const onConnection = (conn: WebSocket, req: IncomingMessage) => {
    sockets.add(conn)
    conn.on('close', () => sockets.delete(conn))
    const name = (req.url ?? '/').slice(1)
    const match = /^office:([0-9a-z]{1,64})\/(index|board:([0-9a-z]{1,64}))$/.exec(name)
    if (!match || match[1] !== officeId) { conn.close(4401, 'office-closed'); return }
    if (match[3] && failOpens > 0) { failOpens--; conn.close(4500, 'board-open-failed'); return }
    setupWSConnection(conn, req, { docName: name })
  }
  wss.on('connection', onConnection)

  httpPort = await listen(http)
  wsPort = await listen(wsHttp)

  const down = async () => {
    for (const s of sockets) s.terminate()
    wss.close()
    await Promise.all([closeServer(http), closeServer(wsHttp)])
  }
  return {
    get httpPort() { return httpPort },
    get wsPort() { return wsPort },
    get officeId() { return officeId },
    get url() { return `http://127.0.0.1:${httpPort}` },
    pause: down,
    async resume() {
      http = createServer(handle)
      wsHttp = createServer()
      wss = new WebSocketServer({ server: wsHttp })
      wss.on('connection', onConnection)
      await listen(http, httpPort)
      await listen(wsHttp, wsPort)
    },
    switchOffice(id, name) {
      officeId = id
      officeName = name
      for (const s of sockets) s.close(4401, 'office-closed')
    },
    async close() {
      await down()
      for (const [name, doc] of docs as Map<string, { destroy(): void }>) if (name.includes(officeId)) { doc.destroy(); (docs as Map<string, unknown>).delete(name) }
    },
  }
}
