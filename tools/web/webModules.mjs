// The web client's own modules for the fixture writers, loaded as its tests load them (TypeScript
// through jiti), and where their fixtures go.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const here = dirname(fileURLToPath(import.meta.url))
export const web = join(here, '../../web')
export const fixtureDir = join(here, '../../host/tests/fixtures/web')
const require = createRequire(join(web, 'package.json'))
const { createJiti } = require('jiti')
export const jiti = createJiti(join(web, 'package.json'))
