import * as Y from 'yjs'
import type { Mark, Node as PmNode, Schema } from '@tiptap/pm/model'

// The binding names a mark that may overlap itself "name--hash".
const markName = (attr: string) => attr.split('--')[0]!

function marksOf(schema: Schema, attributes: Record<string, unknown> | undefined): Mark[] {
  if (!attributes) return []
  const marks: Mark[] = []
  for (const [attr, value] of Object.entries(attributes)) {
    const type = schema.marks[markName(attr)]
    if (!type || value === null || value === undefined) continue
    marks.push(type.create(value !== null && typeof value === 'object' && !Array.isArray(value) ? value as Record<string, unknown> : null))
  }
  return marks
}

function textNodes(schema: Schema, text: Y.XmlText): PmNode[] {
  const out: PmNode[] = []
  for (const op of text.toDelta() as { insert?: unknown; attributes?: Record<string, unknown> }[]) {
    if (typeof op.insert !== 'string' || op.insert === '') continue
    out.push(schema.text(op.insert, marksOf(schema, op.attributes)))
  }
  return out
}

function nodeOf(schema: Schema, el: Y.XmlElement): PmNode {
  const content: PmNode[] = []
  for (const child of el.toArray()) {
    if (child instanceof Y.XmlElement) content.push(nodeOf(schema, child))
    else if (child instanceof Y.XmlText) content.push(...textNodes(schema, child))
  }
  const type = schema.nodes[el.nodeName]
  if (!type) throw new RangeError(`unknown node ${el.nodeName}`)
  const attrs = { ...el.getAttributes() } as Record<string, unknown>
  delete attrs.ychange
  return type.createChecked(attrs, content)
}

function plainText(node: Y.XmlElement | Y.XmlText): string {
  if (node instanceof Y.XmlText) return node.toDelta().map((op: { insert?: unknown }) => (typeof op.insert === 'string' ? op.insert : '')).join('')
  return node.toArray().map((c) => (c instanceof Y.XmlElement || c instanceof Y.XmlText ? plainText(c) : '')).join('')
}

/**
 * The note's document as the viewer shows it, read without touching the shared text (the editor binding's own
 * reader tidies and prunes the fragment as it goes). A block this schema cannot hold shows as a paragraph of its text.
 */
export function fragmentToDoc(fragment: Y.XmlFragment, schema: Schema): PmNode {
  const blocks: PmNode[] = []
  const top = schema.nodes.doc!.contentMatch
  const paragraph = (text: string) => { if (text !== '') blocks.push(schema.nodes.paragraph!.create(null, schema.text(text))) }
  for (const child of fragment.toArray()) {
    if (child instanceof Y.XmlText) { paragraph(plainText(child)); continue }
    if (!(child instanceof Y.XmlElement)) continue
    try {
      const node = nodeOf(schema, child)
      node.check()
      if (top.matchType(node.type)) blocks.push(node)
      else if (node.isInline) blocks.push(schema.nodes.paragraph!.createChecked(null, [node]))
      else paragraph(plainText(child))
    } catch {
      paragraph(plainText(child))
    }
  }
  try {
    return schema.nodes.doc!.createChecked(null, blocks)
  } catch {
    return schema.nodes.doc!.createAndFill()!
  }
}
