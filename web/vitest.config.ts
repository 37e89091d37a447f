import { defineConfig } from 'vitest/config'
import { fileURLToPath } from 'node:url'

// Unit tables: plain modules and stores, no DOM, no browser.
export default defineConfig({
  define: { __TAVRIN_VERSION__: JSON.stringify('test') },
  resolve: { alias: { '~': fileURLToPath(new URL('./app', import.meta.url)) } },
  test: { include: ['tests/**/*.test.ts'], environment: 'node' },
})
