// The latest task, recorded as it is sent and answered (the compare view reads it through latestRun).
import type { HistoryRunInput } from "../bridge/commands.generated";
import { cutMark } from "../state/budget";
import { CHANNEL_KEYS, type ChannelKey } from "../state/channels";
import { LEFT_BEFORE_ANSWER } from "../state/failure";
import type { LatestTask, TaskAnswer } from "../state/runAnswers";
import type { ConsoleState } from "../state/types";

export function startTask(state: ConsoleState, task: string, channels: readonly ChannelKey[], sentAt: number): ConsoleState {
  const id = (state.latestTask?.id ?? 0) + 1;
  return { ...state, latestTask: { id, task, sentAt, channels: [...channels], answers: {} } };
}

// The task with this channel's answer in it; a channel the task did not go to changes nothing.
export function withAnswer(task: LatestTask, key: ChannelKey, answer: TaskAnswer): LatestTask {
  if (!task.channels.includes(key)) return task;
  return { ...task, answers: { ...task.answers, [key]: answer } };
}

// The task waiting again for this channel's answer (a RETRY replaces it).
export function withoutAnswer(task: LatestTask, key: ChannelKey): LatestTask {
  if (task.answers[key] === undefined) return task;
  const answers = { ...task.answers };
  delete answers[key];
  return { ...task, answers };
}

// An answer for a task that is no longer the latest is dropped here (the console keeps such a task
// apart until it is complete).
export function recordAnswer(state: ConsoleState, taskId: number, key: ChannelKey, answer: TaskAnswer): ConsoleState {
  const latest = state.latestTask;
  if (!latest || latest.id !== taskId) return state;
  const next = withAnswer(latest, key, answer);
  return next === latest ? state : { ...state, latestTask: next };
}

// Every channel the task went to has answered or failed.
export function isTaskComplete(latest: LatestTask): boolean {
  return latest.channels.every((key) => latest.answers[key] !== undefined);
}

// The task as the history keeps it: one answer per channel it went to, in the deck's order. A channel
// still out when the console closes is kept with the reason it has nothing.
export function historyRunOf(latest: LatestTask): HistoryRunInput {
  return {
    task: latest.task,
    answers: CHANNEL_KEYS.filter((key) => latest.channels.includes(key)).map((channel) => {
      const answer = latest.answers[channel];
      if (!answer) return { channel, model: "", text: null, error: LEFT_BEFORE_ANSWER, kind: "unanswered", totalTokens: 0, latencyMs: 0 };
      const { model, text, error, kind, totalTokens, latencyMs, cutBy } = answer;
      // A cut answer keeps its partial text, with the cut as its error.
      const kept = { channel, model, text, error: cutBy === undefined ? error : cutMark(cutBy), totalTokens, latencyMs };
      return kind === null ? kept : { ...kept, kind };
    }),
  };
}
