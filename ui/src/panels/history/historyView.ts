// The history page's state and operations, without React: the search follows each key press, later
// pages are added on request, and runs are deleted one by one or all at once. A run deleted alone goes
// from the list at once but is held for UNDO_MS before the core deletes it, so UNDO can bring it back;
// whatever ends the page first (another delete, a search, leaving the page, closing the window) sends
// the held delete at once, so nothing stays half deleted.
import type { HistoryRun } from "../../bridge/commands.generated";
import type { Console } from "../../console/console";
import type { Clock, CommandBridge, TimerId } from "../../surroundings/deps";
import { createStore, type Store } from "../../state/store";
import { queryWords } from "./snippet";

export const HISTORY_PAGE_SIZE = 50;
// The core refuses a search past these (a query is typed by a person: a few words); the page does not
// send one, and says what the core would.
export const HISTORY_QUERY_MAX_BYTES = 4096;
export const HISTORY_QUERY_MAX_WORDS = 64;
// How long a deleted run can be brought back.
export const UNDO_MS = 6000;
export const NO_BRIDGE_HISTORY = "History is kept by the desktop app; it is not available here.";

export interface HistoryViewState {
  query: string;
  // The query the shown runs answer (the typed one may be newer while its search runs).
  shownQuery: string;
  runs: readonly HistoryRun[];
  total: number;
  loading: boolean;
  // A failed search: shown instead of the list.
  error: string;
  // A failed delete or clear: shown above the list, which stays.
  actionError: string;
  // Said once by the core after it moved a damaged file aside.
  notice: string;
  saving: boolean;
  // The run just deleted, while UNDO can still bring it back.
  undoable: HistoryRun | null;
}

export interface HistoryView {
  store: Store<HistoryViewState>;
  open(): void;
  setQuery(text: string): void;
  loadMore(): Promise<void>;
  // Takes the run off the list at once; the core deletes it when the undo window closes.
  deleteRun(id: string): void;
  // Puts the held run back where it was; its id, or undefined when there was none.
  undo(): string | undefined;
  // Sends a held delete now (the page is left or the window closes).
  flush(): Promise<void>;
  clearAll(): Promise<void>;
  setSaving(save: boolean): void;
  dismissNotice(): void;
  close(): void;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

// The core's own words for a query past its limits, or undefined for one it takes.
export function queryTooLong(query: string): string | undefined {
  if (new TextEncoder().encode(query).length > HISTORY_QUERY_MAX_BYTES) return `Search is too long: at most ${HISTORY_QUERY_MAX_BYTES / 1024} KiB`;
  if (queryWords(query).length > HISTORY_QUERY_MAX_WORDS) return `Search is too long: at most ${HISTORY_QUERY_MAX_WORDS} words`;
  return undefined;
}

export type HistorySaving = Pick<Console, "savesHistory" | "setSavesHistory">;

interface HeldDelete {
  run: HistoryRun;
  // Where it stood in the list, to come back to.
  index: number;
  timer: TimerId;
}

export function createHistoryView(bridge: CommandBridge, saving: HistorySaving, clock: Pick<Clock, "setTimeout" | "clearTimeout">): HistoryView {
  const store = createStore<HistoryViewState>({
    query: "",
    shownQuery: "",
    runs: [],
    total: 0,
    loading: false,
    error: "",
    actionError: "",
    notice: "",
    saving: saving.savesHistory(),
    undoable: null,
  });
  const set = (patch: Partial<HistoryViewState>): void => store.update((state) => ({ ...state, ...patch }));
  // Each search has a number; an answer to an older one (a slower key press) is dropped.
  let searchNumber = 0;

  let held: HeldDelete | undefined;
  // Runs whose delete was sent and not yet answered.
  const deleting = new Set<string>();

  async function search(offset: number): Promise<void> {
    const number = ++searchNumber;
    // The list changes under the held run: its place is gone, and an offset must count without it.
    await flush();
    if (number !== searchNumber) return;
    if (!bridge.available()) {
      set({ error: NO_BRIDGE_HISTORY, loading: false });
      return;
    }
    const tooLong = queryTooLong(store.getState().query);
    if (tooLong) {
      set({ error: tooLong, loading: false });
      return;
    }
    set({ loading: true, error: "" });
    try {
      const page = await bridge.invoke("history_search", { query: store.getState().query, limit: HISTORY_PAGE_SIZE, offset });
      if (number !== searchNumber || store.isClosed()) return;
      // A search sent before a delete may still list the run: held for UNDO, or deleted meanwhile.
      const found = page.runs.filter((run) => run.id !== held?.run.id && !deleting.has(run.id));
      store.update((state) => ({
        ...state,
        shownQuery: state.query,
        runs: offset === 0 ? found : [...state.runs, ...found],
        total: Math.max(0, page.total - (page.runs.length - found.length)),
        loading: false,
        notice: page.notice ?? state.notice,
      }));
    } catch (error) {
      if (number === searchNumber && !store.isClosed()) set({ error: message(error), loading: false });
    }
  }

  function deleteRun(id: string): void {
    const state = store.getState();
    const index = state.runs.findIndex((run) => run.id === id);
    if (index < 0) return;
    // One run is held at a time: the one held before is deleted now.
    void flush();
    const run = state.runs[index];
    held = { run, index, timer: clock.setTimeout(() => void flush(), UNDO_MS) };
    store.update((current) => ({
      ...current,
      runs: current.runs.filter((shown) => shown.id !== id),
      total: Math.max(0, current.total - 1),
      undoable: run,
      actionError: "",
    }));
  }

  function putBack(run: HistoryRun, index: number): void {
    store.update((state) => {
      if (state.runs.some((shown) => shown.id === run.id)) return { ...state, undoable: null };
      const runs = [...state.runs];
      runs.splice(Math.min(index, runs.length), 0, run);
      return { ...state, runs, total: state.total + 1, undoable: null };
    });
  }

  function undo(): string | undefined {
    if (!held) return undefined;
    const { run, index, timer } = held;
    held = undefined;
    clock.clearTimeout(timer);
    putBack(run, index);
    return run.id;
  }

  async function flush(): Promise<void> {
    if (!held) return;
    const { run, index, timer } = held;
    held = undefined;
    clock.clearTimeout(timer);
    deleting.add(run.id);
    if (!store.isClosed()) set({ undoable: null });
    try {
      await bridge.invoke("history_delete_run", { id: run.id });
    } catch (error) {
      // Not deleted: the run comes back, with the core's reason.
      if (store.isClosed()) return;
      putBack(run, index);
      set({ actionError: message(error) });
    } finally {
      deleting.delete(run.id);
    }
  }

  async function clearAll(): Promise<void> {
    set({ actionError: "" });
    try {
      // A held run goes with the rest.
      if (held) clock.clearTimeout(held.timer);
      held = undefined;
      set({ undoable: null });
      await bridge.invoke("history_clear");
      searchNumber++;
      set({ runs: [], total: 0, loading: false });
    } catch (error) {
      set({ actionError: message(error) });
    }
  }

  return {
    store,
    open: () => void search(0),
    setQuery(text) {
      set({ query: text });
      void search(0);
    },
    loadMore: () => search(store.getState().runs.length),
    deleteRun,
    undo,
    flush,
    clearAll,
    setSaving(save) {
      saving.setSavesHistory(save);
      set({ saving: save });
    },
    dismissNotice: () => set({ notice: "" }),
    close() {
      void flush();
      store.close();
    },
  };
}
