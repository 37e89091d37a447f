// The maker's update site as the version plate names it; the desktop's update check asks the same site
// (the host's build reads updateSiteName from this line).
export const updateSiteName = 'tavrin.app'
export const downloadPage = 'https://tavrin.app/download'
