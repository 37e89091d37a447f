// The maker's update site as the version plate names it; the desktop's update check asks the same site.
export const updateSiteName = 'tavrin.app'
export const downloadPage = 'https://tavrin.app/download'
