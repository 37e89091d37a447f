// How the build is packaged for the browser: prerendered page shells, the offline worker and the
// hourly look for a newer build.
import { defineNuxtModule, installModule } from '@nuxt/kit'
import { workerOptions } from './worker'

export default defineNuxtModule({
  meta: { name: 'tavrin-shell' },
  async setup(_options, nuxt) {
    // An hour after start, and every hour, the client compares builds/latest.json with its own build
    // id; on a new build it reloads at the next navigation, at the address it was going to.
    Object.assign(nuxt.options.experimental, { appManifest: true, checkOutdatedBuildInterval: 3600_000, emitRouteChunkError: 'automatic' })
    await installModule('@vite-pwa/nuxt', workerOptions)
    // Browsers that read import maps: pages name the entry chunk through one, so the other chunks keep
    // their names (and the worker its precached copies) when only the entry changes.
    nuxt.options.vite.build ??= {}
    nuxt.options.vite.build.target ??= ['chrome107', 'edge107', 'firefox108', 'safari16.4']
    nuxt.hook('nitro:config', (config) => {
      config.rollupConfig ??= {}
      const plugins = config.rollupConfig.plugins
      const list = Array.isArray(plugins) ? plugins : plugins ? [plugins] : []
      // The prerenderer keeps each page's payload under the page's path, and the storage layer refuses
      // the key "/": the payload of "/" goes under "/index" instead.
      list.push({
        name: 'tavrin-root-payload-key',
        transform(code: string) {
          const call = 'useStorage("internal:nuxt:prerender:payload")'
          if (!code.includes(call)) return null
          const keyed = `((s) => { const k = (key) => key === "/" ? "/index" : key; return { ...s, hasItem: (key, ...a) => s.hasItem(k(key), ...a), getItem: (key, ...a) => s.getItem(k(key), ...a), setItem: (key, ...a) => s.setItem(k(key), ...a) } })(${call})`
          return { code: code.replace(call, keyed), map: null }
        },
      })
      config.rollupConfig.plugins = list
    })
  },
})
