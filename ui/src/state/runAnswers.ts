// A run: one task and what each channel that took part answered. The latest task is kept in the
// console state as it happens; a saved run comes back from the core's history in the same shape, so
// the compare view reads either.
import { ANSWER_TEXT_MAX_BYTES, type HistoryAnswer } from "../bridge/commands.generated";
import type { ChannelKey } from "./channels";
import type { FailureKind, FuseCut } from "./failure";

// How a channel's part in a run ended. "waiting" only while the latest task is still out.
export type AnswerState = "answered" | "error" | "blocked" | "fuse-tripped" | "killed" | "waiting";

// A saved answer as the core's history keeps it (text: the Markdown source, or null when the channel
// failed; error: why, without the "[error] " mark), with the page's own view on top.
export interface RunAnswer extends HistoryAnswer {
  // The page's own view of the answer; a saved run has neither and gets them derived.
  state?: AnswerState;
  costUsd?: number;
  // False for an answer whose tokens and time were not recorded (an older turn of one strip).
  figuresKnown?: boolean;
  // A streamed answer's milliseconds to its first token and completion tokens per second after it;
  // the history does not keep them.
  firstTokenMs?: number;
  tokensPerSecond?: number;
}

export interface Run {
  task: string;
  // ISO-8601 UTC, for a saved run.
  savedAt?: string;
  answers: readonly RunAnswer[];
}

// One channel's answer to the latest task, as it landed.
export interface TaskAnswer {
  model: string;
  text: string | null;
  error: string | null;
  // What kind of failure `error` is; null for an answer (one cut short included).
  kind: FailureKind | null;
  totalTokens: number;
  latencyMs: number;
  // A fuse stopped the answer while it streamed, at this many tokens; `text` is what came before.
  cutAt?: number;
  // Which fuse, with its cap then.
  cutBy?: FuseCut;
}

export interface LatestTask {
  // Grows with every send, so an answer to an earlier task never lands in a later one.
  id: number;
  // The task as sent: after the shield cleaned it.
  task: string;
  // The console clock's time at SEND.
  sentAt: number;
  channels: readonly ChannelKey[];
  answers: Readonly<Partial<Record<ChannelKey, TaskAnswer>>>;
}

// How a strip and a copied answer mark a failure's message.
export const ERROR_PREFIX = "[error] ";

// The most of one answer's text the page keeps, in UTF-16 code units: the core ends an answer past
// ANSWER_TEXT_MAX_BYTES of UTF-8, which never holds more code units than bytes, so this cuts only what
// it did not.
export const ANSWER_MAX_CHARS = ANSWER_TEXT_MAX_BYTES;
// An answer cut at ANSWER_MAX_CHARS carries this as its error, beside the text kept.
export const ANSWER_DROPPED = `answer larger than ${ANSWER_MAX_CHARS / 1024 / 1024} MiB: the rest was dropped`;

// `text` as the page keeps it: at most ANSWER_MAX_CHARS, never cut between the halves of a character.
export function keptAnswer(text: string): { text: string; dropped: boolean } {
  if (text.length <= ANSWER_MAX_CHARS) return { text, dropped: false };
  const end = isHighSurrogate(text.charCodeAt(ANSWER_MAX_CHARS - 1)) ? ANSWER_MAX_CHARS - 1 : ANSWER_MAX_CHARS;
  return { text: text.slice(0, end), dropped: true };
}

const isHighSurrogate = (code: number): boolean => code >= 0xd800 && code <= 0xdbff;
