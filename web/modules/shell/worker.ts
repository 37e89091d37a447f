// The offline worker: the client's own files precached under their page addresses, and the runtime
// routes in the order they are tried after the precache.
import type { ModuleOptions } from '@vite-pwa/nuxt'

type Entry = { url: string, revision: string | null, size: number }

/** "index.html" is "/", "folders/index.html" is "folders", "200.html" is "200". */
export function pageAddress(url: string): string {
  if (url === 'index.html') return '/'
  if (url === '200.html') return '200'
  return url.endsWith('/index.html') ? url.slice(0, -'/index.html'.length) : url
}

export const workerOptions: Partial<ModuleOptions> = {
  registerType: 'autoUpdate',
  injectRegister: false,
  // The client registers the worker itself, only where it may (plugins/offline.client.ts).
  client: { registerPlugin: false, installPrompt: false, periodicSyncForUpdates: 0 },
  manifest: false,
  registerWebManifestInRouteRules: false,
  workbox: {
    mode: 'production',
    sourcemap: false,
    inlineWorkboxRuntime: false,
    skipWaiting: false,
    clientsClaim: false,
    cleanupOutdatedCaches: true,
    globPatterns: ['**/*.{html,js,css,json,webp,woff2,png,ico}', 'manifest.webmanifest'],
    globIgnores: ['sw.js', 'workbox-*.js', '404.html', 'site.webmanifest', 'robots.txt', '_nuxt/manual/**', 'manual/*.pdf', '**/LICENSE*'],
    // Names with a content hash need no revision; the latest build's id file changes under one name.
    dontCacheBustURLsMatching: /^_nuxt\/(?!builds\/latest\.json)/,
    maximumFileSizeToCacheInBytes: 4 * 1024 * 1024,
    manifestTransforms: [async (entries: Entry[]) => ({
      manifest: entries.map((e) => ({ ...e, url: pageAddress(e.url) })),
      warnings: [],
    })],
    navigateFallback: '/200',
    navigateFallbackDenylist: [/^\/api\//, /^\/media\//, /\.pdf$/],
    runtimeCaching: [
      {
        urlPattern: ({ url }) => url.href.includes('/media/folders/'),
        method: 'GET',
        handler: 'NetworkFirst',
        options: {
          cacheName: 'tavrin-media',
          expiration: { maxEntries: 500 },
          cacheableResponse: { statuses: [0, 200] },
          rangeRequests: true,
        },
      },
      { urlPattern: ({ url }) => url.href.includes('/api/'), method: 'GET', handler: 'NetworkOnly' },
      {
        urlPattern: ({ url }) => url.href.includes('/manual/fig-') && url.pathname.endsWith('.webp'),
        method: 'GET',
        handler: 'CacheFirst',
        options: {
          cacheName: 'tavrin-manual-figures',
          expiration: { maxEntries: 60, maxAgeSeconds: 31536000 },
          cacheableResponse: { statuses: [0, 200] },
        },
      },
    ],
  },
}
