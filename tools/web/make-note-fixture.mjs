#!/usr/bin/env node
// Writes a note body as the client's rich-text editor stores it: the editor's own node and mark set
// (web/app/lib/richText/extensions.ts) written into the note's fragment by the editor's Yjs binding, saved
// as one Yjs update (host/tests/fixtures/web/note-editor.yjs) with the fragment's XML beside it
// (note-editor.xml), which the browser test compares with what typing the same note writes.
// Deterministic: fixed client id, so the bytes only change with the schema or the binding.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fixtureDir, jiti, web } from './webModules.mjs'

const Y = await jiti.import('yjs')
const { prosemirrorJSONToYXmlFragment } = await jiti.import('@tiptap/y-tiptap')
const { noteSchema } = await jiti.import(join(web, 'app/lib/richText/extensions.ts'))
const { NOTE_FIXTURE } = await jiti.import(join(web, 'e2e/fixtures/noteFixture.ts'))

const doc = new Y.Doc({ gc: true })
doc.clientID = 4243
const fragment = doc.getXmlFragment(`note:${NOTE_FIXTURE.id}`)
prosemirrorJSONToYXmlFragment(noteSchema(), NOTE_FIXTURE.doc, fragment)
const out = fixtureDir
writeFileSync(join(out, 'note-editor.yjs'), Y.encodeStateAsUpdate(doc))
writeFileSync(join(out, 'note-editor.xml'), fragment.toString() + '\n')
