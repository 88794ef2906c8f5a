import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { HistoryRun } from "../../bridge/commands.generated";
import { nativeBridge } from "../../surroundings/deps";
import { deferred, FakeCore } from "../../testing/fakeCore";
import { ManualClock } from "../../testing/manualClock";
import { createHistoryView, UNDO_MS, type HistoryView } from "./historyView";

const run = (id: string): HistoryRun => ({ id, savedAt: "2026-01-01T00:00:00.000Z", task: `task ${id}`, answers: [] });

let core: FakeCore;
let clock: ManualClock;
let stored: HistoryRun[];
let view: HistoryView;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const shown = () => view.store.getState().runs.map((shownRun) => shownRun.id);
const deletes = () => core.callsOf("history_delete_run").map((args) => args.id);

beforeEach(async () => {
  core = new FakeCore();
  stored = ["c", "b", "a"].map(run);
  core.on("history_search", () => ({ total: stored.length, runs: stored, notice: null }));
  core.on("history_delete_run", (args) => {
    stored = stored.filter((kept) => kept.id !== args.id);
    return null;
  });
  core.install();
  clock = new ManualClock();
  let saves = true;
  view = createHistoryView(nativeBridge, { savesHistory: () => saves, setSavesHistory: (save) => (saves = save) }, clock);
  view.open();
  await settle();
});

afterEach(() => core.uninstall());

describe("a delete held for UNDO", () => {
  it("is sent when the undo window closes, and not before", async () => {
    view.deleteRun("b");
    expect(shown()).toEqual(["c", "a"]);
    expect(view.store.getState().total).toBe(2);
    clock.advance(UNDO_MS - 1);
    expect(deletes()).toEqual([]);
    clock.advance(1);
    expect(deletes()).toEqual(["b"]);
    await settle();
    expect(view.store.getState().undoable).toBeNull();
    // Too late to undo: nothing comes back.
    expect(view.undo()).toBeUndefined();
    expect(shown()).toEqual(["c", "a"]);
  });

  it("is never sent once undone, and the run is back in its place", async () => {
    view.deleteRun("b");
    expect(view.undo()).toBe("b");
    expect(shown()).toEqual(["c", "b", "a"]);
    expect(view.store.getState().total).toBe(3);
    clock.advance(UNDO_MS * 2);
    view.close();
    await settle();
    expect(deletes()).toEqual([]);
  });

  it("is sent at once when the window closes within the undo window", async () => {
    view.deleteRun("a");
    view.close();
    expect(deletes()).toEqual(["a"]);
    await settle();
    expect(stored.map((kept) => kept.id)).toEqual(["c", "b"]);
    // The timer no longer sends it twice.
    clock.advance(UNDO_MS);
    expect(deletes()).toEqual(["a"]);
  });

  it("comes back with the core's reason when the core refuses to delete it", async () => {
    core.on("history_delete_run", () => {
      throw new Error("History could not be written: disk full");
    });
    view.deleteRun("b");
    clock.advance(UNDO_MS);
    await settle();
    expect(shown()).toEqual(["c", "b", "a"]);
    expect(view.store.getState().actionError).toBe("History could not be written: disk full");
  });

  it("stays off the list when a search sent before it answers after it", async () => {
    const answer = deferred<unknown>();
    core.on("history_search", () => answer.promise);
    view.setQuery("task");
    await settle();
    view.deleteRun("b");
    answer.resolve({ total: 3, runs: ["c", "b", "a"].map(run), notice: null });
    await settle();
    expect(shown()).toEqual(["c", "a"]);
    expect(view.store.getState().total).toBe(2);
    expect(view.store.getState().undoable?.id).toBe("b");
    expect(view.undo()).toBe("b");
    expect(shown()).toEqual(["c", "b", "a"]);
  });

  it("is sent before a new search is, so the search never finds it", async () => {
    const deleted = deferred<unknown>();
    core.on("history_delete_run", (args) => deleted.promise.then(() => (stored = stored.filter((kept) => kept.id !== args.id), null)));
    view.deleteRun("b");
    view.setQuery("task");
    expect(deletes()).toEqual(["b"]);
    await settle();
    expect(core.callsOf("history_search")).toHaveLength(1);
    deleted.resolve(null);
    await settle();
    await settle();
    expect(core.callsOf("history_search")).toHaveLength(2);
    expect(shown()).toEqual(["c", "a"]);
  });
});
