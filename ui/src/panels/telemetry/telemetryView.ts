// The telemetry page's state and operations, without React: paging, filters, delete and clear over
// the core's log commands.
import type { CommandBridge } from "../../surroundings/deps";
import { createStore, type Store } from "../../state/store";
import type { TelemetryEvent } from "../../state/types";
import { TELEMETRY_PAGE_SIZE } from "../../export/format";

export type TelemetryCategory = "all" | "tokens" | "threats" | "signatures";

export const NO_BRIDGE_TELEMETRY = "Telemetry lives on your disk — open the desktop app to read it.";

export interface TelemetryViewState {
  rows: readonly TelemetryEvent[];
  total: number;
  page: number;
  filter: string;
  category: TelemetryCategory;
  loading: boolean;
  // A failed load: the table shows it instead of rows.
  error: string;
  // A failed delete or clear: shown above the rows, which stay.
  actionError: string;
  deletingId?: string;
  filePath?: string;
}

export const initialTelemetryViewState: TelemetryViewState = {
  rows: [],
  total: 0,
  page: 0,
  filter: "",
  category: "all",
  loading: false,
  error: "",
  actionError: "",
};

export interface TelemetryView {
  store: Store<TelemetryViewState>;
  open(): void;
  setPage(page: number): void;
  setFilter(text: string): void;
  setCategory(category: TelemetryCategory): void;
  deleteRow(id: string): Promise<void>;
  clearAll(): Promise<void>;
  close(): void;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function createTelemetryView(bridge: CommandBridge): TelemetryView {
  const store = createStore<TelemetryViewState>(initialTelemetryViewState);
  const set = (change: Partial<TelemetryViewState>): void => store.update((state) => ({ ...state, ...change }));
  // Only the newest load may show its answer: an older, slower one must not put rows of a filter the
  // user has already left on screen.
  let loadNumber = 0;

  async function load(): Promise<void> {
    const mine = ++loadNumber;
    set({ loading: true, error: "" });
    if (!bridge.available()) {
      set({ rows: [], total: 0, error: NO_BRIDGE_TELEMETRY, loading: false });
      return;
    }
    const { page, filter, category } = store.getState();
    try {
      const result = await bridge.invoke("read_telemetry", {
        offset: page * TELEMETRY_PAGE_SIZE,
        limit: TELEMETRY_PAGE_SIZE,
        modelFilter: filter === "" ? undefined : filter,
        category: category === "all" ? undefined : category,
      });
      if (mine !== loadNumber) return;
      set({ rows: result.rows, total: result.total, loading: false });
    } catch (error) {
      if (mine !== loadNumber) return;
      set({ error: message(error), loading: false });
    }
  }

  async function readFilePath(): Promise<void> {
    if (!bridge.available()) return;
    try {
      set({ filePath: await bridge.invoke("telemetry_file_path") });
    } catch {
      // The header simply leaves the path out.
    }
  }

  async function deleteRow(id: string): Promise<void> {
    set({ deletingId: id, actionError: "" });
    try {
      await bridge.invoke("delete_telemetry_event", { id });
      store.update((state) => ({
        ...state,
        rows: state.rows.filter((row) => row.id !== id),
        total: Math.max(0, state.total - 1),
      }));
    } catch (error) {
      set({ actionError: message(error) });
    }
    set({ deletingId: undefined });
  }

  async function clearAll(): Promise<void> {
    set({ actionError: "" });
    try {
      await bridge.invoke("clear_telemetry");
      loadNumber++;
      set({ rows: [], total: 0, page: 0 });
    } catch (error) {
      set({ actionError: message(error) });
    }
  }

  return {
    store,
    open() {
      void readFilePath();
      void load();
    },
    setPage(page) {
      set({ page: Math.max(0, page) });
      void load();
    },
    setFilter(text) {
      set({ filter: text, page: 0 });
      void load();
    },
    setCategory(category) {
      set({ category, page: 0 });
      void load();
    },
    deleteRow,
    clearAll,
    close: () => store.close(),
  };
}
