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
  // Called before a RETRY answers again in the latest task: a task already saved is saved once more
  // when complete, and that run replaces the one saved before.
  reopenLatestTask(): void;
  // An answer for the task `taskId`: into the latest task, or into the earlier one it belongs to.
  landAnswer(taskId: number, key: ChannelKey, answer: TaskAnswer): void;
  // The console closes: every task not saved yet is saved with what it has.
  saveAll(): void;
}

export function createHistoryKeeping(context: ConsoleContext): HistoryKeeping {
  const { deps, store, apply } = context;
  const { bridge, storage } = deps;

  let savedTaskId = 0;
  // The history's id of the latest task's run, once saved; and the run a re-save replaces.
  let latestRunId: { taskId: number; id: Promise<string | undefined> } | undefined;
  let replacedRunId: { taskId: number; id: Promise<string | undefined> } | undefined;
  // Tasks a later SEND replaced as the latest before all their answers came; each is kept here until
  // it is complete (or the console closes), then saved like the latest.
  const earlierTasks = new Map<number, LatestTask>();

  function saveTask(task: LatestTask): Promise<string | undefined> {
    if (!bridge.available() || !readSaveHistory(storage)) return Promise.resolve(undefined);
    return bridge.invoke("history_save_run", { run: historyRunOf(task) }).catch(() => undefined);
  }

  // The new run is saved before the old one goes, so a failure leaves both rather than neither.
  function replaceRun(stale: Promise<string | undefined>, fresh: Promise<string | undefined>): void {
    void Promise.all([stale, fresh]).then(([old, saved]) => {
      if (old !== undefined && saved !== undefined) bridge.invoke("history_delete_run", { id: old }).catch(() => undefined);
    });
  }

  function saveLatestTask(evenIfOpen: boolean): void {
    const latest = store.getState().latestTask;
    if (!latest || latest.id <= savedTaskId || !bridge.available()) return;
    if (!evenIfOpen && !isTaskComplete(latest)) return;
    savedTaskId = latest.id;
    const saved = saveTask(latest);
    if (replacedRunId?.taskId === latest.id) replaceRun(replacedRunId.id, saved);
    replacedRunId = undefined;
    latestRunId = { taskId: latest.id, id: saved };
  }

  function reopenLatestTask(): void {
    const latest = store.getState().latestTask;
    if (!latest || latest.id > savedTaskId) return;
    savedTaskId = latest.id - 1;
    if (latestRunId?.taskId === latest.id) replacedRunId = latestRunId;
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

  return { setLatestTaskAside, reopenLatestTask, landAnswer, saveAll };
}
