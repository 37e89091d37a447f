// A poll's local phases, choices and counts. Votes are keyed by voter, so voters never overwrite each other.
import type { Vote } from '../board/records'

export type PollPhase = 'editing' | 'voting' | 'results'
export type PollMode = 'single' | 'multi'

export const POLL_HEADING = 'New Poll'

export const initialPhase = (optionCount: number): PollPhase => (optionCount < 2 ? 'editing' : 'voting')

/** The phase after the options changed: too few send the poll back to editing, unless results are shown. */
export function phaseAfterOptions(phase: PollPhase, optionCount: number): PollPhase {
  if (optionCount < 2) return phase === 'results' ? phase : 'editing'
  return phase === 'editing' ? 'voting' : phase
}

/** The options a poll starts with: the non-blank typed ones, in order, as typed. */
export const startOptions = (typed: readonly string[]): string[] => typed.filter((t) => t.trim() !== '')
export const canStart = (typed: readonly string[]) => startOptions(typed).length >= 2

/** A click on an option: alone in single mode, toggled in multi mode. */
export function chooseOption(choice: readonly number[], index: number, mode: PollMode): number[] {
  if (mode === 'single') return [index]
  return choice.includes(index) ? choice.filter((i) => i !== index) : [...choice, index]
}

/** The chosen indexes that name an option, each once, in the order chosen. */
export function validChoice(choice: readonly unknown[], optionCount: number): number[] {
  const out: number[] = []
  for (const i of choice) if (Number.isInteger(i) && (i as number) >= 0 && (i as number) < optionCount && !out.includes(i as number)) out.push(i as number)
  return out
}

const sameSet = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((i) => b.includes(i))

export type PollButton = 'Vote' | 'Update Vote' | 'See Results' | null

export function voteButton(choice: readonly number[], stored: readonly number[] | null, anyVotes: boolean): PollButton {
  if (choice.length > 0 && !(stored && sameSet(choice, stored))) return stored ? 'Update Vote' : 'Vote'
  return anyVotes ? 'See Results' : null
}

export const myVote = (votes: readonly Vote[], voter: string): Vote | null => votes.find((v) => v.clientId === voter) ?? null

export interface Tally { count: number; percent: number }

/** Per option, how many votes chose it; a multi-choice vote counts for each option it chose. */
export function tallies(optionCount: number, votes: readonly Vote[]): Tally[] {
  const counts = Array.from({ length: optionCount }, () => 0)
  for (const v of votes) for (const i of v.selectedOptions) if (i >= 0 && i < optionCount) counts[i]! += 1
  return counts.map((count) => ({ count, percent: votes.length === 0 ? 0 : Math.round((count / votes.length) * 100) }))
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`
export const votingFoot = (count: number) => `${plural(count, 'vote')} so far`
export const resultsFoot = (count: number) => plural(count, 'total vote')
