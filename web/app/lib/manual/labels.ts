// The manual's fixed identity and the viewer's fixed texts.

export const manualIdentity = {
  form: 'TV-1',
  title: "Operator's Field Manual",
  subtitle: 'For the operation of local organizing boards',
  authority: 'Tavrin',
  edition: '1.7',
  issued: '2026-12',
} as const

export const manualPdfName = (version: string) => `Tavrin-Field-Manual-${version}.pdf`

export const manualLabels = {
  tableOfContents: 'TABLE OF CONTENTS',
  frontMatter: 'FRONT MATTER',
  contents: 'CONTENTS',
  backMatter: 'BACK MATTER',
  returnToContents: 'RETURN TO CONTENTS',
  deskNote: 'return to the cabinet',
  deskNoteTooltip: 'Back to the cabinet',
  pdfNote: 'print copy',
  pdfNoteTooltip: 'Save the manual as a PDF',
  pdfSaveTitle: 'Save the field manual',
  notesLabel: 'Notes',
  backref: '↑',
  backrefLabel: 'Return to the text',
  previous: '<',
  next: '>',
  section: '§',
  figure: 'FIG.',
  rev: 'REV',
  page: 'PAGE',
  seal: { ring: "TAVRIN · OPERATOR'S FIELD MANUAL · ", ringCentred: 6, centre: 'TV', label: 'Tavrin seal' },
  print: { of: 'OF', title: 'Print copy' },
  cover: {
    form: 'FORM',
    edition: 'EDITION',
    issued: 'ISSUED',
    keep: 'KEEP WITH THE INSTALLATION',
    open: 'Open the manual',
    tooltip: 'Open the field manual',
  },
} as const
