// The one way a file reaches the host's media: a browser upload, or a desktop import of a local path.
import { reactive } from 'vue'
import { errorText } from '../errors'
import { invokeCommand } from '../platform'
import { apiBaseUrl } from '../../stores/hostSession'
import { pickMedia, type PickedFile } from './pick'
import { intakeSuccess, readMediaItem, UPLOAD_TEXT, uploadFile, xhrPost, type FormPost, type IntakeResult, type MediaScope } from './upload'

export interface IntakeDeps {
  baseUrl: () => Promise<string>
  post: FormPost
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>
  pick: typeof pickMedia
}

const pageDeps: IntakeDeps = { baseUrl: apiBaseUrl, post: xhrPost, invoke: invokeCommand, pick: pickMedia }

export function createMediaIntake(deps: IntakeDeps = pageDeps) {
  const state = reactive({ running: 0 })
  const run = async (job: () => Promise<IntakeResult>): Promise<IntakeResult> => {
    state.running++
    try { return await job() } finally { state.running-- }
  }

  const ingestFile = (folderId: string, file: File, onProgress?: (fraction: number) => void) =>
    run(() => uploadFile(deps, { folderId }, file, onProgress))

  const importPath = (scope: MediaScope, path: string) => run(async () => {
    try {
      await deps.baseUrl()
      const answer = scope === 'index'
        ? await deps.invoke('import_index_media', { filePath: path })
        : await deps.invoke('import_media', { folderId: scope.folderId, filePath: path })
      return intakeSuccess(scope, readMediaItem(answer))
    } catch (failure) {
      return { success: false, error: errorText(failure, UPLOAD_TEXT.fallback) }
    }
  })

  return {
    get isUploading() { return state.running > 0 },
    pickMedia: deps.pick,
    ingestFile,
    ingest(folderId: string, picked: PickedFile, onProgress?: (fraction: number) => void): Promise<IntakeResult> {
      return 'file' in picked ? ingestFile(folderId, picked.file, onProgress) : importPath({ folderId }, picked.path)
    },
    async pickAndIngestPortrait(onProgress?: (fraction: number) => void): Promise<IntakeResult | null> {
      const picked = await deps.pick('image')
      if (!picked) return null
      return 'file' in picked ? run(() => uploadFile(deps, 'index', picked.file, onProgress)) : importPath('index', picked.path)
    },
  }
}

export type MediaIntake = ReturnType<typeof createMediaIntake>

/** The page's intake. */
export const mediaIntake: MediaIntake = createMediaIntake()
