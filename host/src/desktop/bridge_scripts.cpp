/*
 * Holds the JavaScript that links the page to the native side, as text constants. A call starts as
 * a promise in the page script, crosses to the relay as a DOM event, goes on to the native message
 * handler and returns as a reply event that settles the promise with the same id. Native events
 * travel only towards the page.
 */
#include "desktop/bridge_scripts.hpp"

namespace tavrin_host::desktop {

// Each call takes the next id, from 1 up, and waits in pending; a reply whose id is not waiting is
// dropped. Arguments that cannot become JSON reject the promise before anything is stored or sent.
// The guard at the top keeps a second run from adding the listeners twice. Handlers are called
// over a copy of their set, so one may unsubscribe during the call, and one that throws does not
// stop the rest.
const std::string_view kPageScript = R"JS((() => {
  if (window.__TAVRIN_SHELL__) return
  let next = 1
  const pending = new Map()
  const listeners = new Map()
  addEventListener('tavrin-bridge-reply', (e) => {
    if (typeof e.detail !== 'string') return
    const m = JSON.parse(e.detail)
    const p = pending.get(m.id)
    if (!p) return
    pending.delete(m.id)
    if (m.ok) p.resolve(m.value)
    else p.reject(new Error(m.error))
  })
  addEventListener('tavrin-bridge-event', (e) => {
    if (typeof e.detail !== 'string') return
    const m = JSON.parse(e.detail)
    for (const handler of [...(listeners.get(m.event) ?? [])]) {
      try { handler(m.payload) } catch (err) { console.error(err) }
    }
  })
  function call(kind, name, args) {
    return new Promise((resolve, reject) => {
      const id = next++
      let detail
      try { detail = JSON.stringify({ id, kind, name, args: args ?? {} }) } catch (err) { reject(err); return }
      pending.set(id, { resolve, reject })
      dispatchEvent(new CustomEvent('tavrin-bridge-call', { detail }))
    })
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set())
    listeners.get(event).add(handler)
    return () => { listeners.get(event)?.delete(handler) }
  }
  const op = (name, args) => call('op', name, args)
  const win = Object.freeze({
    minimize: () => op('window:minimize'),
    toggleMaximize: () => op('window:toggle-maximize'),
    close: () => op('window:close'),
    isFullscreen: () => op('window:is-fullscreen'),
    isMaximized: () => op('window:is-maximized'),
    startDragging: () => op('window:start-dragging'),
    onResized: (handler) => listen('tavrin://resize', () => handler()),
  })
  Object.defineProperty(window, '__TAVRIN_SHELL__', {
    value: Object.freeze({
      invoke: (command, args) => call('invoke', command, args),
      listen,
      openUrl: (url) => op('opener:open-url', { url }),
      openDialog: (options) => op('dialog:open', options),
      saveDialog: (options) => op('dialog:save', options),
      appVersion: () => op('app:version'),
      window: () => win,
    }),
  })
  // The drawn title bar: a press on a drag region moves the window, a double click maximises.
  addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.closest('[data-shell-drag-region]')) return
    if (e.detail === 2) op('window:toggle-maximize').catch(() => {})
    else op('window:start-dragging').catch(() => {})
  })
})())JS";

// The id is taken from the call before posting, because the handler's result does not carry it.
// Success is JSON text, parsed here; a rejection is reduced to its message. Text that is not JSON
// is dropped without a reply.
const std::string_view kRelayScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin
  if (!handler) return
  const answer = (id, body) =>
    dispatchEvent(new CustomEvent('tavrin-bridge-reply', { detail: JSON.stringify({ id, ...body }) }))
  addEventListener('tavrin-bridge-call', (e) => {
    if (typeof e.detail !== 'string') return
    let id
    try { id = JSON.parse(e.detail).id } catch { return }
    handler.postMessage(e.detail).then(
      (text) => answer(id, { ok: true, value: JSON.parse(text) }),
      (err) => answer(id, { ok: false, error: String((err && err.message) || err) }),
    )
  })
})())JS";

// A function body rather than a script. The message stays unparsed because the page's listener
// ignores a detail that is not a string.
const std::string_view kEmitFunction =
    "dispatchEvent(new CustomEvent('tavrin-bridge-event', { detail: message })); return true;";

}  // namespace tavrin_host::desktop
