import * as Y from 'yjs'

const BLOCKS = new Set(['paragraph', 'heading', 'blockquote', 'codeBlock', 'listItem', 'bulletList', 'orderedList', 'taskList', 'taskItem'])

function textOf(node: Y.XmlElement | Y.XmlText | Y.XmlFragment, out: string[]): void {
  if (node instanceof Y.XmlText) {
    for (const op of node.toDelta() as { insert?: unknown }[]) if (typeof op.insert === 'string') out.push(op.insert)
    return
  }
  if (node instanceof Y.XmlElement && node.nodeName === 'hardBreak') { out.push('\n'); return }
  for (const child of node.toArray()) {
    if (child instanceof Y.XmlElement || child instanceof Y.XmlText) textOf(child, out)
  }
  if (node instanceof Y.XmlElement && BLOCKS.has(node.nodeName) && out.length > 0 && !out[out.length - 1]!.endsWith('\n')) out.push('\n')
}

/** A note's text as plain lines, read from the shared structure itself (never through markup). */
export function noteText(fragment: Y.XmlFragment): string {
  const out: string[] = []
  textOf(fragment, out)
  return out.join('').replace(/\n+$/, '')
}
