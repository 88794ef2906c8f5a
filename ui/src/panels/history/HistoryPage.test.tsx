import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { HistoryRun } from "../../bridge/commands.generated";
import { formatDateTime } from "../../state/dates";
import { STORAGE_KEYS } from "../../state/settings";
import { deferred, FakeCore } from "../../testing/fakeCore";
import { HOSTILE_MARKDOWN } from "../../testing/hostileMarkdown";
import { MemoryStorage } from "../../testing/memoryStorage";
import { HISTORY_QUERY_MAX_BYTES, HISTORY_QUERY_MAX_WORDS } from "./historyView";
import { renderConsole, type Harness } from "../../testing/testHarness";

let harness: Harness | undefined;

afterEach(() => {
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
});

const RUNS: HistoryRun[] = [
  {
    id: "2",
    savedAt: "2026-12-15T10:00:00.000Z",
    task: "explain the borrow checker",
    answers: [
      { channel: "claude", model: "c-1", text: "The **borrow** checker <img src=x onerror=alert(1)> keeps references valid.", error: null, totalTokens: 40, latencyMs: 900 },
      { channel: "grok", model: "", text: null, error: "Provider error: 401", totalTokens: 0, latencyMs: 120 },
    ],
  },
  { id: "1", savedAt: "2026-12-14T09:00:00.000Z", task: "café crème recipe", answers: [{ channel: "ollama", model: "llama3", text: "Steam the milk.", error: null, totalTokens: 9, latencyMs: 50 }] },
];

// A core whose history answers from RUNS, matching every query word against the task and answers.
function historyCore(): FakeCore {
  const core = new FakeCore();
  let runs = [...RUNS];
  core.on("history_search", (args) => {
    const words = String(args.query).toLowerCase().split(/\s+/).filter(Boolean);
    const found = runs.filter((run) => words.every((word) => JSON.stringify(run).toLowerCase().includes(word)));
    return { total: found.length, runs: found.slice(Number(args.offset ?? 0), Number(args.offset ?? 0) + Number(args.limit ?? 50)), notice: null };
  });
  core.on("history_delete_run", (args) => {
    runs = runs.filter((run) => run.id !== args.id);
    return null;
  });
  core.on("history_clear", () => {
    runs = [];
    return null;
  });
  return core;
}

async function openHistory(core: FakeCore, storage = new MemoryStorage()): Promise<void> {
  harness = renderConsole({ core, storage });
  fireEvent.click(screen.getByRole("button", { name: /HIST/ }));
  await screen.findByRole("region", { name: "History" });
}

const items = () => screen.queryAllByTestId("history-run");

const THREE: HistoryRun[] = ["c", "b", "a"].map((id, at) => ({
  id,
  savedAt: `2026-12-1${5 - at}T10:00:00.000Z`,
  task: ["third task", "second task", "first task"][at],
  answers: [],
}));
const taskIds = () => items().map((item) => item.getAttribute("data-run-id"));

describe("history page", () => {
  it("lists runs newest first and follows each key press, marking the matched words as text", async () => {
    const core = historyCore();
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(2));
    expect(within(items()[0]).getByText("explain the borrow checker")).toBeInTheDocument();
    expect(within(items()[0]).getByText("1 failed")).toBeInTheDocument();

    fireEvent.change(screen.getByRole("searchbox", { name: "Search history" }), { target: { value: "borrow che" } });
    await waitFor(() => expect(items()).toHaveLength(1));
    expect(core.callsOf("history_search").at(-1)).toEqual({ query: "borrow che", limit: 50, offset: 0 });
    const marks = within(items()[0]).getAllByText((_, element) => element?.tagName === "MARK").map((mark) => mark.textContent);
    expect(marks).toEqual(["borrow", "checker"]);
    expect(document.querySelector("img")).toBeNull();
  });

  it("drops the answer to an older key press that comes back late", async () => {
    const core = historyCore();
    const slow = deferred<unknown>();
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(2));
    core.on("history_search", (args) => (args.query === "c" ? slow.promise : { total: 1, runs: [RUNS[1]], notice: null }));
    const search = screen.getByRole("searchbox", { name: "Search history" });
    fireEvent.change(search, { target: { value: "c" } });
    fireEvent.change(search, { target: { value: "café" } });
    await waitFor(() => expect(items()).toHaveLength(1));
    await act(async () => slow.resolve({ total: 2, runs: RUNS, notice: null }));
    expect(items()).toHaveLength(1);
  });

  it("opens a run in the compare view, dated as the list dates it, and sends its task again from the composer", async () => {
    await openHistory(historyCore());
    await waitFor(() => expect(items()).toHaveLength(2));
    const date = formatDateTime(RUNS[0].savedAt);
    expect(within(items()[0]).getByText(date)).toHaveAttribute("datetime", RUNS[0].savedAt);
    fireEvent.click(within(items()[0]).getByRole("button", { name: /OPEN/ }));
    // The compare view loads when first opened; on a busy machine that takes longer than a query's default wait.
    const view = await screen.findByRole("dialog", { name: "COMPARE ANSWERS" }, { timeout: 10_000 });
    expect(within(view).getByText(/Provider error: 401/)).toBeInTheDocument();
    expect(within(view).getByText(new RegExp(`saved ${date}`))).toBeInTheDocument();
    fireEvent.keyDown(view, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "COMPARE ANSWERS" })).toBeNull());

    fireEvent.click(within(items()[1]).getByRole("button", { name: /SEND AGAIN/ }));
    expect(await screen.findByRole("textbox", { name: "Task" })).toHaveValue("café crème recipe");
    // Taken once: coming back to the dashboard later does not bring it back.
    fireEvent.change(screen.getByRole("textbox", { name: "Task" }), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: /TELEM/ }));
    fireEvent.click(screen.getByRole("button", { name: /DASH/ }));
    expect(screen.getByRole("textbox", { name: "Task" })).toHaveValue("");
  });

  it("takes a deleted run off at once, moves focus to the next row, and UNDO puts it back in place with focus", async () => {
    const core = historyCore();
    core.on("history_search", () => ({ total: THREE.length, runs: THREE, notice: null }));
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(3));
    fireEvent.click(within(items()[1]).getByRole("button", { name: "Delete run" }));
    expect(taskIds()).toEqual(["c", "a"]);
    expect(document.activeElement).toBe(items()[1]);
    expect(screen.getByRole("status")).toHaveTextContent("Run deleted: second task");
    // Held for UNDO: the core has not been asked yet.
    expect(core.callsOf("history_delete_run")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "UNDO" }));
    expect(taskIds()).toEqual(["c", "b", "a"]);
    expect(document.activeElement).toBe(items()[1]);
    expect(screen.getByRole("status")).toHaveTextContent("");
    expect(core.callsOf("history_delete_run")).toEqual([]);
  });

  it.each([
    ["the last row", 2, ["c", "b"], () => items()[1]],
    ["the first row", 0, ["b", "a"], () => items()[0]],
  ])("after deleting %s, focus goes to the row now in its place or before it", async (_name, row, left, focused) => {
    const core = historyCore();
    core.on("history_search", () => ({ total: THREE.length, runs: THREE, notice: null }));
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(3));
    fireEvent.click(within(items()[row]).getByRole("button", { name: "Delete run" }));
    expect(taskIds()).toEqual(left);
    expect(document.activeElement).toBe(focused());
  });

  it("sends a held delete when another run is deleted, and when the page is left or the window closes", async () => {
    const core = historyCore();
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(2));
    fireEvent.click(within(items()[0]).getByRole("button", { name: "Delete run" }));
    fireEvent.click(within(items()[0]).getByRole("button", { name: "Delete run" }));
    // The first is sent as the second is taken; the last row gone, focus is back in the search box.
    expect(core.callsOf("history_delete_run")).toEqual([{ id: "2" }]);
    expect(items()).toHaveLength(0);
    expect(screen.getByRole("searchbox", { name: "Search history" })).toHaveFocus();

    // Leaving the page sends the one still held.
    fireEvent.click(screen.getByRole("button", { name: /TELEM/ }));
    await waitFor(() => expect(core.callsOf("history_delete_run")).toEqual([{ id: "2" }, { id: "1" }]));

    // Coming back: the window closes within the undo window.
    core.on("history_search", () => ({ total: 1, runs: [RUNS[0]], notice: null }));
    fireEvent.click(screen.getByRole("button", { name: /HIST/ }));
    await waitFor(() => expect(items()).toHaveLength(1));
    fireEvent.click(within(items()[0]).getByRole("button", { name: "Delete run" }));
    window.dispatchEvent(new Event("pagehide"));
    expect(core.callsOf("history_delete_run")).toEqual([{ id: "2" }, { id: "1" }, { id: "2" }]);
  });

  it("clears all only after asking", async () => {
    const core = historyCore();
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(2));
    fireEvent.click(within(items()[1]).getByRole("button", { name: "Delete run" }));
    await waitFor(() => expect(items()).toHaveLength(1));

    fireEvent.click(screen.getByRole("button", { name: /CLEAR HISTORY/ }));
    expect(screen.getByText("Delete all 1 saved runs?")).toBeInTheDocument();
    expect(core.callsOf("history_clear")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: /YES, DELETE/ }));
    await waitFor(() => expect(items()).toHaveLength(0));
    expect(screen.getByText("No runs kept yet. Send a task from the dashboard.")).toBeInTheDocument();
  });

  it("says that saving is on, turns it off durably, and shows the core's damage notice once", async () => {
    const core = historyCore();
    core.on("history_search", () => ({ total: 0, runs: [], notice: "History file was damaged and moved aside to /d/history.sqlite3.corrupt-1; a new history was started." }));
    const storage = new MemoryStorage();
    await openHistory(core, storage);
    expect(await screen.findByRole("alert")).toHaveTextContent("moved aside");
    expect(screen.getByText(/Every task you send is kept here/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("switch", { name: /SAVE NEW RUNS/ }));
    expect(screen.getByRole("switch", { name: /SAVE NEW RUNS/ })).toHaveAttribute("aria-checked", "false");
    expect(storage.getItem(STORAGE_KEYS.saveHistory)).toBe("false");
    expect(screen.getByText(/Saving is off/)).toBeInTheDocument();
  });

  it.each([
    ["bytes", "é".repeat(HISTORY_QUERY_MAX_BYTES / 2 + 1), `Search is too long: at most ${HISTORY_QUERY_MAX_BYTES / 1024} KiB`],
    ["words", Array.from({ length: HISTORY_QUERY_MAX_WORDS + 1 }, (_, at) => `w${at}`).join(" "), `Search is too long: at most ${HISTORY_QUERY_MAX_WORDS} words`],
  ])("does not send a query past the core's limit on %s, and says so as the core would", async (_name, query, message) => {
    const core = historyCore();
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(2));
    const sent = core.callsOf("history_search").length;
    fireEvent.change(screen.getByRole("searchbox", { name: "Search history" }), { target: { value: query } });
    expect(await screen.findByRole("alert")).toHaveTextContent(message);
    expect(core.callsOf("history_search")).toHaveLength(sent);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search history" }), { target: { value: "borrow" } });
    await waitFor(() => expect(items()).toHaveLength(1));
  });

  it("shows the core's own error for a query it refuses", async () => {
    const core = historyCore();
    await openHistory(core);
    core.on("history_search", () => {
      throw new Error("Search is too long: at most 64 words");
    });
    fireEvent.change(screen.getByRole("searchbox", { name: "Search history" }), { target: { value: "borrow" } });
    expect(await screen.findByRole("alert")).toHaveTextContent("Search is too long: at most 64 words");
  });

  it("opens a saved run with hostile answers and keeps the page and its other answers", async () => {
    const core = historyCore();
    const hostile: HistoryRun = {
      id: "3",
      savedAt: "2026-12-16T10:00:00.000Z",
      task: "nest deeply",
      answers: [
        ...HOSTILE_MARKDOWN.slice(0, 4).map(([, text], at) => ({ channel: ["grok", "claude", "dream", "ollama"][at], model: "m", text, error: null, totalTokens: 1, latencyMs: 1 })),
        { channel: "vllm", model: "m", text: "# Fine\n\nA *normal* answer.", error: null, totalTokens: 1, latencyMs: 1 },
      ],
    };
    core.on("history_search", () => ({ total: 1, runs: [hostile], notice: null }));
    await openHistory(core);
    await waitFor(() => expect(items()).toHaveLength(1));
    fireEvent.click(within(items()[0]).getByRole("button", { name: /OPEN/ }));
    const view = await screen.findByRole("dialog", { name: "COMPARE ANSWERS" }, { timeout: 10_000 });
    expect(within(view).getByRole("heading", { name: "Fine" })).toBeInTheDocument();
    expect(within(view).getByRole("region", { name: "GROK answer" })).toHaveTextContent(">>>>>>>>");
    fireEvent.keyDown(view, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(items()).toHaveLength(1);
  });
});
