// The latest task as a run, as the compare view reads it. Kept apart from the recording, which the
// console needs at start-up, so that this loads with the view.
import { cutMark } from "../state/budget";
import { CHANNEL_KEYS, isChannelKey, tokenPriceRates, type ChannelKey } from "../state/channels";
import { isRefusal, savedFailureKind } from "../state/failure";
import { ANSWER_DROPPED, ERROR_PREFIX, type AnswerState, type LatestTask, type Run, type RunAnswer, type TaskAnswer } from "../state/runAnswers";
import type { ChannelState, ConsoleState } from "../state/types";
import { isBlown } from "./fuses";

// US dollars at the console's own rates: 0 for a local channel; unknown for a channel the page does not know.
export function knownCost(channel: string, totalTokens: number): number | undefined {
  return isChannelKey(channel) ? totalTokens * tokenPriceRates[channel] : undefined;
}

function stateOf(channel: ChannelState, answer: TaskAnswer | undefined): AnswerState {
  if (!answer) return "waiting";
  if (answer.kind !== null && isRefusal(answer.kind)) return "blocked";
  if (answer.cutAt !== undefined) return "fuse-tripped";
  if (answer.error !== null && !keptInPart(answer)) return "error";
  if (!channel.active) return "killed";
  if (isBlown(channel)) return "fuse-tripped";
  return "answered";
}

function answerOf(state: ConsoleState, key: ChannelKey, answer: TaskAnswer | undefined, model: string): RunAnswer {
  const channel = state.channels[key];
  const totalTokens = answer?.totalTokens ?? 0;
  // While the channel still waits, its strip shows the text streamed so far.
  const sofar = !answer && channel.awaiting && channel.lastResponse !== undefined ? channel.lastResponse : null;
  return {
    channel: key,
    model: answer?.model ?? model,
    text: answer ? answer.text : sofar,
    // A cut answer carries its cut as its error, as the history keeps it.
    error: answer?.cutBy !== undefined ? cutMark(answer.cutBy) : answer ? answer.error : null,
    totalTokens,
    latencyMs: answer?.latencyMs ?? 0,
    state: stateOf(channel, answer),
    costUsd: knownCost(key, totalTokens),
    // The strip's figures are those of its answer to the latest task, which every send to it began.
    firstTokenMs: channel.firstTokenMs,
    tokensPerSecond: channel.tokensPerSecond,
  };
}

// The latest task with one answer per channel it went to, in the deck's order; undefined before the first SEND.
export function latestRun(state: ConsoleState): Run | undefined {
  const latest: LatestTask | undefined = state.latestTask;
  if (!latest) return undefined;
  const keys = CHANNEL_KEYS.filter((key) => latest.channels.includes(key));
  return {
    task: latest.task,
    answers: keys.map((key) => answerOf(state, key, latest.answers[key], state.channels[key].localModels?.[0] ?? "")),
  };
}

// What Expand on a strip opens: the latest task when the strip still shows its answer to it, otherwise
// the strip's own last turn on its own.
export function runForChannel(state: ConsoleState, key: ChannelKey): Run | undefined {
  const run = latestRun(state);
  const channel = state.channels[key];
  const mine = run?.answers.find((answer) => answer.channel === key);
  const shown = shownAnswer(channel);
  if (run && mine && (mine.state === "waiting" || shown === undefined || answerSource(mine) === answerSource(shown))) return run;
  if (shown === undefined) return run;
  const failed = shown.text === null;
  return {
    task: channel.lastPrompt ?? "",
    answers: [
      {
        channel: key,
        model: channel.localModels?.[0] ?? "",
        ...shown,
        totalTokens: 0,
        latencyMs: 0,
        state: failed ? (channel.failure && isRefusal(channel.failure.kind) ? "blocked" : "error") : "answered",
        figuresKnown: false,
      },
    ],
  };
}

// What the strip shows: its last answer's text, or its failure.
function shownAnswer(channel: ChannelState): Pick<RunAnswer, "text" | "error" | "kind"> | undefined {
  if (channel.failure) return { text: null, error: channel.failure.message, kind: channel.failure.kind };
  return channel.lastResponse === undefined ? undefined : { text: channel.lastResponse, error: null };
}

// The text a person reads and copies for one answer: the Markdown source, or the error as the strip shows it.
export function answerSource(answer: Pick<RunAnswer, "text" | "error">): string {
  if (answer.text !== null) return answer.text;
  return ERROR_PREFIX + (answer.error ?? "");
}

// An answer that came whole but was longer than the page keeps: its text, with the note as its error.
function keptInPart(answer: Pick<RunAnswer, "text" | "error">): boolean {
  return answer.text !== null && answer.error === ANSWER_DROPPED;
}

// A saved answer's state when the page did not record one: text with an error is an answer its fuse
// cut, unless the error says only that the page kept part of it.
export function answerState(answer: RunAnswer): AnswerState {
  if (answer.state) return answer.state;
  if (answer.text === null) {
    const kind = savedFailureKind(answer);
    return kind !== undefined && isRefusal(kind) ? "blocked" : "error";
  }
  return answer.error === null || keptInPart(answer) ? "answered" : "fuse-tripped";
}
