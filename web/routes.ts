// The rooms prerendered into pages of their own (the manual adds its pages, see modules/manual).
// The build and the checker of the built web root both read this list.
export const roomRoutes = ['/', '/folders', '/cards', '/offices']
