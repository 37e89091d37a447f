import { defineConfig } from 'vitest/config'

// Browser tests: the built web root in Debian's Chromium against a running host.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 90000,
    hookTimeout: 90000,
    fileParallelism: false,
  },
})
