// The history page's state and operations, without React: the search follows each key press, later
// pages are added on request, and runs are deleted one by one or all at once.
import type { HistoryRun } from "../../bridge/commands.generated";
import type { Console } from "../../console/console";
import type { CommandBridge } from "../../surroundings/deps";
import { createStore, type Store } from "../../state/store";
import { queryWords } from "./snippet";

export const HISTORY_PAGE_SIZE = 50;
// The core refuses a search past these (a query is typed by a person: a few words); the page does not
// send one, and says what the core would.
export const HISTORY_QUERY_MAX_BYTES = 4096;
export const HISTORY_QUERY_MAX_WORDS = 64;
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
}

export interface HistoryView {
  store: Store<HistoryViewState>;
  open(): void;
  setQuery(text: string): void;
  loadMore(): Promise<void>;
  deleteRun(id: string): Promise<void>;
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

export function createHistoryView(bridge: CommandBridge, saving: HistorySaving): HistoryView {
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
  });
  const set = (patch: Partial<HistoryViewState>): void => store.update((state) => ({ ...state, ...patch }));
  // Each search has a number; an answer to an older one (a slower key press) is dropped.
  let searchNumber = 0;

  async function search(offset: number): Promise<void> {
    const number = ++searchNumber;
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
      store.update((state) => ({
        ...state,
        shownQuery: state.query,
        runs: offset === 0 ? page.runs : [...state.runs, ...page.runs],
        total: page.total,
        loading: false,
        notice: page.notice ?? state.notice,
      }));
    } catch (error) {
      if (number === searchNumber && !store.isClosed()) set({ error: message(error), loading: false });
    }
  }

  async function deleteRun(id: string): Promise<void> {
    set({ actionError: "" });
    try {
      await bridge.invoke("history_delete_run", { id });
      store.update((state) => ({
        ...state,
        runs: state.runs.filter((run) => run.id !== id),
        total: Math.max(0, state.total - 1),
      }));
    } catch (error) {
      set({ actionError: message(error) });
    }
  }

  async function clearAll(): Promise<void> {
    set({ actionError: "" });
    try {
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
    clearAll,
    setSaving(save) {
      saving.setSavesHistory(save);
      set({ saving: save });
    },
    dismissNotice: () => set({ notice: "" }),
    close: () => store.close(),
  };
}
