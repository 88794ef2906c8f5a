// Keeping tasks in the history: each task is saved once every channel has answered or failed, or, when
// the console closes first, with what has come so far. Each task is saved at most once; a failed save
// loses only it.
import type { ChannelKey } from "../state/channels";
import type { LatestTask, TaskAnswer } from "../state/runAnswers";
import { readSaveHistory } from "../state/settings";
import type { ConsoleContext } from "./context";
import { historyRunOf, isTaskComplete, recordAnswer, withAnswer } from "./latestTask";

export interface HistoryKeeping {
  // Called before a SEND replaces the latest task: one still waiting for answers is kept apart.
  setLatestTaskAside(): void;
  // An answer for the task `taskId`: into the latest task, or into the earlier one it belongs to.
  landAnswer(taskId: number, key: ChannelKey, answer: TaskAnswer): void;
  // The console closes: every task not saved yet is saved with what it has.
  saveAll(): void;
}

export function createHistoryKeeping(context: ConsoleContext): HistoryKeeping {
  const { deps, store, apply } = context;
  const { bridge, storage } = deps;

  let savedTaskId = 0;
  // Tasks a later SEND replaced as the latest before all their answers came; each is kept here until
  // it is complete (or the console closes), then saved like the latest.
  const earlierTasks = new Map<number, LatestTask>();

  function saveTask(task: LatestTask): void {
    if (!bridge.available() || !readSaveHistory(storage)) return;
    bridge.invoke("history_save_run", { run: historyRunOf(task) }).catch(() => undefined);
  }

  function saveLatestTask(evenIfOpen: boolean): void {
    const latest = store.getState().latestTask;
    if (!latest || latest.id <= savedTaskId || !bridge.available()) return;
    if (!evenIfOpen && !isTaskComplete(latest)) return;
    savedTaskId = latest.id;
    saveTask(latest);
  }

  function setLatestTaskAside(): void {
    const latest = store.getState().latestTask;
    if (latest && latest.id > savedTaskId && !isTaskComplete(latest)) earlierTasks.set(latest.id, latest);
  }

  function landAnswer(taskId: number, key: ChannelKey, answer: TaskAnswer): void {
    const earlier = earlierTasks.get(taskId);
    if (!earlier) {
      apply((state) => recordAnswer(state, taskId, key, answer));
      saveLatestTask(false);
      return;
    }
    const next = withAnswer(earlier, key, answer);
    if (!isTaskComplete(next)) {
      earlierTasks.set(taskId, next);
      return;
    }
    earlierTasks.delete(taskId);
    saveTask(next);
  }

  function saveAll(): void {
    saveLatestTask(true);
    for (const task of earlierTasks.values()) saveTask(task);
    earlierTasks.clear();
  }

  return { setLatestTaskAside, landAnswer, saveAll };
}
