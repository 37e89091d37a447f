// The bound manual at build time: its data module "#manual" from content/manual, its figures in the
// asset directory, its routes prerendered, and its PDF printed from the print page.
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { addTemplate, addTypeTemplate, defineNuxtModule } from '@nuxt/kit'
import { buildManual } from './pipeline'
import { drawableBy, manualFaceFiles } from './typeface'
import { printManual } from './print'

export const manualFigureDir = '/_nuxt/manual/'

export default defineNuxtModule({
  meta: { name: 'tavrin-manual' },
  setup(_options, nuxt) {
    const web = nuxt.options.rootDir
    const version = readFileSync(join(web, '../VERSION'), 'utf8').trim()
    const drawable = drawableBy(manualFaceFiles(web))
    const { manual, figures } = buildManual({ dir: join(web, 'content/manual'), version, drawable, figureBase: manualFigureDir })

    const data = addTemplate({ filename: 'tavrin-manual.mjs', write: true, getContents: () => `export const manual = ${JSON.stringify(manual)}\n` })
    nuxt.options.alias['#manual'] = data.dst
    addTypeTemplate({
      filename: 'types/tavrin-manual.d.ts',
      getContents: () => `declare module '#manual' {\n  export const manual: import('${join(web, 'app/lib/manual/types')}').Manual\n}\n`,
    })

    const routes = ['/manual', '/manual/print', ...manual.pages.map((p) => `/manual/${p.slug}`)]
    nuxt.hook('nitro:config', (config) => {
      config.prerender ??= {}
      config.prerender.routes = [...(config.prerender.routes ?? []), ...routes]
    })
    nuxt.hook('nitro:build:public-assets', async (nitro) => {
      const figureOut = join(nitro.options.output.publicDir, manualFigureDir)
      mkdirSync(figureOut, { recursive: true })
      for (const f of figures) copyFileSync(f.source, join(figureOut, f.name))
      if (!nuxt.options._generate) return
      await printManual(nitro.options.output.publicDir, manual.pdf)
    })
  },
})
