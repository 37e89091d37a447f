import { describe, expect, it } from 'vitest'
import { boardMediaPath, indexMediaPath, parseBoardMediaPath } from '../app/lib/mediaPaths'

describe('media paths', () => {
  it('builds board and index paths with encoded parts', () => {
    expect(boardMediaPath('f1', 'images', 'm1')).toBe('/media/folders/f1/images/m1')
    expect(boardMediaPath('a b', 'files', 'x/y')).toBe('/media/folders/a%20b/files/x%2Fy')
    expect(indexMediaPath('images', 'p9')).toBe('/media/index/images/p9')
  })

  it.each([
    ['/media/folders/f1/images/m1', { folderId: 'f1', kind: 'images', id: 'm1', query: '' }],
    ['/media/folders/f1/videos/m1?original=1&name=a', { folderId: 'f1', kind: 'videos', id: 'm1', query: '?original=1&name=a' }],
    ['/media/folders/f1/files/m1#page=2', { folderId: 'f1', kind: 'files', id: 'm1', query: '#page=2' }],
    ['/media/folders/f1/files/m1#a?b', { folderId: 'f1', kind: 'files', id: 'm1', query: '#a?b' }],
    [`/media/folders/${'a'.repeat(64)}/images/m1`, { folderId: 'a'.repeat(64), kind: 'images', id: 'm1', query: '' }],
  ])('reads %j', (text, parsed) => expect(parseBoardMediaPath(text)).toEqual(parsed))

  it.each([
    '', 'media/folders/f1/images/m1', '/media/folders/f1/images/m1/', '/media/folders/f1/images',
    '/media/index/images/m1', '/media/folders/F1/images/m1', '/media/folders/f1/pictures/m1',
    `/media/folders/${'a'.repeat(65)}/images/m1`, '/media/folders//images/m1', '/media/folders/f-1/images/m1',
    'https://example.org/media/folders/f1/images/m1',
  ])('refuses %j', (text) => expect(parseBoardMediaPath(text)).toBeNull())
})
