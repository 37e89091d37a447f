// The desktop window's fixed configuration: identity, the one window, the content security policy's
// directives and the shell operations a page of the window may call. embed-assets.mjs compiles it in.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

export const version = readFileSync(fileURLToPath(new URL('../../VERSION', import.meta.url)), 'utf8').trim()

export const identity = {
  productName: 'Tavrin',
  version,
  identifier: 'app.tavrin.desktop',
  description: 'A shared board for groups that organise on their own local network',
  licence: 'GPL-3.0-or-later',
}

export const window = {
  label: 'main', title: 'Tavrin', page: 'index.html',
  width: 1200, height: 800, minWidth: 800, minHeight: 600, centred: true, decorations: false,
}

// script-src gets the hashes of every script file and of the page's inline scripts; style-src stays as it
// is, since a hash there would switch 'unsafe-inline' off for the client's style attributes. The command
// bridge is the web view's script-message channel, which needs no network endpoint here.
export const directives = [
  ['base-uri', "'none'"],
  ['connect-src', "'self' http://127.0.0.1:* ws://127.0.0.1:*"],
  ['default-src', "'self'"],
  ['font-src', "'self'"],
  ['form-action', "'none'"],
  ['img-src', "'self' data: blob: http://127.0.0.1:*"],
  ['media-src', "'self' blob: http://127.0.0.1:*"],
  ['object-src', "'none'"],
  ['script-src', "'self'"],
  ['style-src', "'self' 'unsafe-inline'"],
]

// Granted to window "main" and its local pages only. Everything else the shell offers is refused:
// window setters, web-view creation, message boxes, opening paths, other schemes, logging, window state.
const queries = ['app:name', 'app:version', 'app:identifier', 'event:listen', 'event:emit', 'path:resolve-directory',
  'window:position', 'window:size', 'window:monitors', 'window:scale-factor', 'window:theme', 'window:title',
  'window:is-fullscreen', 'window:is-maximized', 'window:is-minimized', 'window:is-focused', 'window:is-decorated',
  'window:is-visible', 'window:internal-toggle-maximize']
export const permissions = [
  ...queries.map((operation) => ({ operation, scope: [] })),
  ...['window:close', 'window:minimize', 'window:toggle-maximize', 'window:start-dragging'].map((operation) => ({ operation, scope: [] })),
  { operation: 'dialog:open', scope: [] },
  { operation: 'dialog:save', scope: [] },
  { operation: 'opener:open-url', scope: ['http://*', 'https://*'] },
]
