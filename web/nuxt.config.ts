import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import tailwindcss from '@tailwindcss/vite'
import { roomRoutes } from './routes'

// One version for the whole product: the repository's VERSION file.
const version = readFileSync(fileURLToPath(new URL('../VERSION', import.meta.url)), 'utf8').trim()

// The CMake build sends its output to its own directory, so two build trees never share one.
const out = process.env.TAVRIN_WEB_OUT

// The bare shells' description; every prerendered page states its own (app.vue).
const description = 'A desktop board for grassroots organizing. It runs on your own machine, works over the local network with no internet at all, and anyone in the room joins from a browser.'

export default defineNuxtConfig({
  compatibilityDate: '2025-07-15',
  // Every room is prerendered into a page of its own; a board starts from the application shell.
  ssr: true,
  features: { inlineStyles: false },
  ...(out ? { buildDir: `${out}/nuxt` } : {}),
  telemetry: false,
  devtools: { enabled: false },
  modules: ['@pinia/nuxt'],
  css: ['~/assets/css/main.css', '~/assets/css/board.css'],
  vite: {
    plugins: [tailwindcss()],
    define: { __TAVRIN_VERSION__: JSON.stringify(version) },
  },
  runtimeConfig: { public: { version } },
  app: {
    head: {
      title: 'Tavrin',
      htmlAttrs: { lang: 'en' },
      meta: [
        { name: 'viewport', content: 'width=device-width, initial-scale=1, maximum-scale=1, viewport-fit=cover' },
        { name: 'description', content: description },
        { name: 'theme-color', content: '#0b0f14' },
        { name: 'mobile-web-app-capable', content: 'yes' },
        { name: 'apple-mobile-web-app-capable', content: 'yes' },
        { name: 'apple-mobile-web-app-status-bar-style', content: 'black-translucent' },
        { name: 'apple-mobile-web-app-title', content: 'Tavrin' },
      ],
      link: [
        { rel: 'icon', href: '/favicon.ico', sizes: 'any' },
        { rel: 'icon', type: 'image/png', sizes: '32x32', href: '/favicon-32x32.png' },
        { rel: 'icon', type: 'image/png', sizes: '192x192', href: '/android-chrome-192x192.png' },
        { rel: 'icon', type: 'image/png', sizes: '512x512', href: '/android-chrome-512x512.png' },
        { rel: 'apple-touch-icon', sizes: '180x180', href: '/apple-touch-icon.png' },
        { rel: 'manifest', href: '/manifest.webmanifest' },
      ],
    },
  },
  nitro: {
    ...(out ? { output: { dir: `${out}/output`, publicDir: `${out}/public` } } : {}),
    prerender: { routes: roomRoutes, crawlLinks: false },
  },
})
