// Every failure the user sees goes through errorText, so host and desktop sentences reach them unchanged.

function nonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== ''
}

export function errorText(failure: unknown, fallback?: string): string {
  if (nonBlank(failure)) return failure
  if (failure instanceof Error && failure.message !== '') return failure.message
  if (failure !== null && typeof failure === 'object') {
    const { message, error } = failure as { message?: unknown; error?: unknown }
    if (nonBlank(message)) return message
    if (nonBlank(error)) return error
  }
  return fallback ?? String(failure)
}

export type Sleep = (ms: number) => Promise<void>
export const sleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export interface RetryOptions {
  attempts: number
  pauseMs: number
  fallback: string
  isFatal?: (failure: unknown) => boolean
  sleep?: Sleep
}

/** First success of up to `attempts` calls; a fatal failure is passed on as it is. */
export async function withRetries<T>(operation: () => Promise<T>, options: RetryOptions): Promise<T> {
  const wait = options.sleep ?? sleep
  let last: unknown
  for (let attempt = 0; attempt < options.attempts; attempt++) {
    try {
      return await operation()
    } catch (failure) {
      if (options.isFatal?.(failure)) throw failure
      last = failure
      await wait(options.pauseMs)
    }
  }
  throw new Error(errorText(last, options.fallback))
}
