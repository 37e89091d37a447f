// The bound manual as the build makes it from content/manual (see modules/manual/pipeline.ts).

export type ManualGroup = 'front' | 'parts' | 'back'

export interface ManualRevision { rev: string, date: string, changes: string }

export interface ManualSection { id: string, number: string | null, text: string, level: number }

export interface ManualPage {
  slug: string
  group: ManualGroup
  part: number | null
  title: string
  short: string
  summary: string
  html: string
  sections: ManualSection[]
  figures: string[]
  lines: number
  folio: string
}

export interface Manual {
  form: string
  title: string
  subtitle: string
  authority: string
  version: string
  edition: string
  issued: string
  revisions: ManualRevision[]
  pdf: string
  pages: ManualPage[]
}
