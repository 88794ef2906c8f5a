// The latest task, recorded as it is sent and answered (the compare view reads it through latestRun).
import type { ChannelKey } from "../state/channels";
import type { TaskAnswer } from "../state/run";
import type { ConsoleState } from "../state/types";

export function startTask(state: ConsoleState, task: string, channels: readonly ChannelKey[], sentAt: number): ConsoleState {
  const id = (state.latestTask?.id ?? 0) + 1;
  return { ...state, latestTask: { id, task, sentAt, channels: [...channels], answers: {} } };
}

// An answer for a task that is no longer the latest is dropped here (the strip still shows it).
export function recordAnswer(state: ConsoleState, taskId: number, key: ChannelKey, answer: TaskAnswer): ConsoleState {
  const latest = state.latestTask;
  if (!latest || latest.id !== taskId || !latest.channels.includes(key)) return state;
  return { ...state, latestTask: { ...latest, answers: { ...latest.answers, [key]: answer } } };
}
