// The client's line icons on a 24-unit grid: each is a list of path data, stroked with the
// current colour; `play` and `pause` are filled shapes.

const circle = (cx: number, cy: number, r: number) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`
const folder = 'M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z'
const corners = (out: boolean) => out
  ? ['M4 9V4h5', 'M15 4h5v5', 'M20 15v5h-5', 'M9 20H4v-5']
  : ['M9 4v5H4', 'M20 9h-5V4', 'M15 20v-5h5', 'M4 15h5v5']

export const ICONS = {
  note: ['M5 3h10l4 4v14H5z', 'M15 3v4h4', 'M8 11h8', 'M8 15h6'],
  label: ['M3 6h10', 'M8 6v13', 'M14 11h7', 'M17.5 11v8'],
  image: ['M3 5h18v14H3z', 'M3 16l5-5 4 4 3-3 6 6', circle(16, 9, 1.5)],
  video: ['M3 7h12v10H3z', 'M15 10.5l6-3.5v10l-6-3.5'],
  folder: [folder],
  folderLink: [folder, 'M10 14h6', 'M13.5 11.5L16 14l-2.5 2.5'],
  poll: ['M4 20h16', 'M7 16v-4', 'M12 16V6', 'M17 16v-7'],
  todo: ['M4 6l1.5 1.5L8 5', 'M4 12l1.5 1.5L8 11', 'M4 18l1.5 1.5L8 17', 'M11 6h9', 'M11 12h9', 'M11 18h9'],
  event: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v5', 'M16 3v5', 'M13 14h4v3h-4z'],
  pinMap: ['M3 6l6-2 6 2 6-2v14l-6 2-6-2-6 2z', 'M9 4v14', 'M15 6v6', circle(16, 14, 2), 'M16 16v4'],
  contactCard: ['M3 5h18v14H3z', circle(9, 11, 2), 'M5.5 16.5c.7-1.6 2-2.5 3.5-2.5s2.8.9 3.5 2.5', 'M15 10h4', 'M15 14h3'],
  signup: ['M6 4h12v17H6z', 'M9 3h6v3H9z', 'M9 10h6', 'M9 14h6', 'M9 18h4'],
  document: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 12h6', 'M9 16h6'],
  cabinet: ['M5 3h14v18H5z', 'M5 9h14', 'M5 15h14', 'M10 6h4', 'M10 12h4', 'M10 18h4'],
  manual: ['M4 5a2 2 0 0 1 2-2h13v16H6a2 2 0 0 0-2 2z', 'M4 19a2 2 0 0 1 2-2h13v4H6', 'M8 7h7'],
  add: ['M12 5v14', 'M5 12h14'],
  increase: ['M12 5v14', 'M5 12h14'],
  decrease: ['M5 12h14'],
  windowMinimize: ['M5 12h14'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  delete: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
  moveToCaseFile: [folder, 'M12 10v7', 'M9 14l3 3 3-3'],
  edit: ['M4 20l1-4L16 5l3 3L8 19z', 'M14 7l3 3'],
  archive: ['M3 4h18v4H3z', 'M5 8v12h14V8', 'M10 12h4'],
  unarchive: ['M9 14L4 9l5-5', 'M4 9h10a6 6 0 0 1 0 12h-3'],
  undo: ['M9 14L4 9l5-5', 'M4 9h10a6 6 0 0 1 0 12h-3'],
  redo: ['M15 14l5-5-5-5', 'M20 9H10a6 6 0 0 0 0 12h3'],
  refresh: ['M20 11a8 8 0 0 0-14.5-4.5L4 8', 'M4 4v4h4', 'M4 13a8 8 0 0 0 14.5 4.5L20 16', 'M20 20v-4h-4'],
  search: [circle(10.5, 10.5, 6.5), 'M15.5 15.5L20 20'],
  frameAll: ['M4 4l5 5', 'M4 4h4', 'M4 4v4', 'M20 4l-5 5', 'M20 4h-4', 'M20 4v4', 'M4 20l5-5', 'M4 20h4', 'M4 20v-4', 'M20 20l-5-5', 'M20 20h-4', 'M20 20v-4'],
  resize: ['M20 8v12H8', 'M20 20L10 10'],
  snip: [circle(6, 6, 2.5), circle(6, 18, 2.5), 'M8 7.5L20 18', 'M8 16.5L20 6'],
  locate: [folder, circle(11.5, 13.5, 2.5), 'M13.5 15.5l2.5 2.5'],
  connect: ['M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'],
  backup: ['M4 4h13l3 3v13H4z', 'M8 4v5h7V4', 'M7 20v-6h10v6'],
  fullScreen: corners(true),
  leaveFullScreen: corners(false),
  follow: ['M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z', circle(12, 12, 3)],
  unfollow: ['M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z', circle(12, 12, 3), 'M4 4l16 16'],
  bold: ['M7 4h6a4 4 0 0 1 0 8H7z', 'M7 12h7a4 4 0 0 1 0 8H7z'],
  italic: ['M10 4h8', 'M6 20h8', 'M14 4l-4 16'],
  bulletList: [circle(5, 6, 1), circle(5, 12, 1), circle(5, 18, 1), 'M9 6h11', 'M9 12h11', 'M9 18h11'],
  numberedList: ['M4 4h1.5v5', 'M4 9h3', 'M4 14.5a1.5 1.5 0 0 1 3 0c0 1.5-3 2-3 4.5h3', 'M10 6h10', 'M10 12h10', 'M10 18h10'],
  play: ['M7 4.5v15l12.5-7.5z'],
  pause: ['M6 4h4.5v16H6z', 'M13.5 4H18v16h-4.5z'],
  windowMaximize: ['M5 5h14v14H5z'],
  windowRestore: ['M8 8h11v11H8z', 'M5 16V5h11'],
} as const satisfies Record<string, readonly string[]>

export type IconName = keyof typeof ICONS
export const FILLED_ICONS: ReadonlySet<IconName> = new Set<IconName>(['play', 'pause'])
export const isIconName = (name: string): name is IconName => name in ICONS
