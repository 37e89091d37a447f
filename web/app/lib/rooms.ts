import { currentOfficeId } from './officeStorage'

function prefix(): string {
  const office = currentOfficeId()
  return office ? `office:${office}/` : ''
}

export const boardRoomName = (folderId: string) => `${prefix()}board:${folderId}`
export const indexRoomName = () => `${prefix()}index`
