import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, FakeCore } from "../../testing/fakeCore";
import { formatDateTime } from "../../state/dates";
import type { TelemetryEvent } from "../../state/types";
import { TelemetryPage } from "./TelemetryPage";
import { NO_BRIDGE_TELEMETRY } from "./telemetryView";

const CATEGORY_TYPES: Record<string, string[]> = {
  tokens: ["token_tick"],
  threats: ["port_blocked", "injection_blocked"],
  signatures: ["agent_signature"],
};

function makeEvent(n: number, over: Partial<TelemetryEvent> = {}): TelemetryEvent {
  return {
    id: `evt_${n}`,
    created_at: new Date(Date.UTC(2025, 0, 5, 12, 0, n % 60)).toISOString(),
    session_id: `sess_000_abcd${String(n).padStart(4, "0")}`,
    model: n % 2 ? "claude" : "grok",
    event_type: "token_tick",
    tokens_consumed: 1000 + n,
    cost_usd: 0.001,
    rft_level: 3,
    wandb_mode: "LOCAL",
    ...over,
  };
}

// A log held by the fake core, answering the log commands as the core pages and filters them.
function serveLog(core: FakeCore, log: TelemetryEvent[]) {
  core.on("read_telemetry", (args) => {
    let rows = [...log].reverse();
    const filter = args.modelFilter as string | undefined;
    if (filter) rows = rows.filter((e) => e.model.toLowerCase().includes(filter.toLowerCase()));
    const types = CATEGORY_TYPES[args.category as string];
    if (types) rows = rows.filter((e) => types.includes(e.event_type));
    const offset = args.offset as number;
    return { rows: rows.slice(offset, offset + (args.limit as number)), total: rows.length };
  });
  core.on("telemetry_file_path", () => "/home/me/.local/share/ombrix/telemetry.jsonl");
  core.on("delete_telemetry_event", (args) => {
    const at = log.findIndex((e) => e.id === args.id);
    if (at >= 0) log.splice(at, 1);
    return null;
  });
  core.on("clear_telemetry", () => {
    log.length = 0;
    return null;
  });
}

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
});
afterEach(() => {
  cleanup();
  core.uninstall();
});

const reads = () => core.callsOf("read_telemetry");
const card = (label: string) => screen.getByTestId(`card-${label}`).textContent;

describe("telemetry page", () => {
  it("shows the header, cards and rows of the first page, newest first", async () => {
    serveLog(core, [makeEvent(1), makeEvent(2, { event_type: "port_blocked", model: "lmstudio", cost_usd: 0.25 })]);
    render(<TelemetryPage />);
    await screen.findByText("port_blocked");
    expect(screen.getByText("2 records — live token & cost trace per model")).toBeInTheDocument();
    expect(screen.getByText("/home/me/.local/share/ombrix/telemetry.jsonl")).toBeInTheDocument();
    expect(reads()).toEqual([{ offset: 0, limit: 50 }]);
    const rows = screen.getAllByRole("row").slice(1);
    expect(within(rows[0]).getByText("LM Studio")).toBeInTheDocument();
    expect(within(rows[0]).getByText("port_blocked")).toHaveClass("text-rose-400", "font-bold");
    expect(within(rows[0]).getByText("…abcd0002")).toBeInTheDocument();
    expect(within(rows[0]).getByText("$0.25000000")).toBeInTheDocument();
    expect(within(rows[1]).getByText("1,001")).toBeInTheDocument();
    // The format every page dates a run with.
    expect(within(rows[1]).getByText(formatDateTime(makeEvent(1).created_at))).toBeInTheDocument();
    expect(card("Page Tokens")).toBe("2,003");
    expect(card("Page Cost")).toBe("0.251000");
    expect(card("Page")).toBe("1 / 1");
    expect(screen.queryByRole("navigation", { name: "Pages" })).toBeNull();
  });

  it("pages 51 records into two pages, the second reading 51–51 of 51", async () => {
    serveLog(core, Array.from({ length: 51 }, (_, i) => makeEvent(i + 1)));
    render(<TelemetryPage />);
    const pager = await screen.findByRole("navigation", { name: "Pages" });
    expect(within(pager).getByText("1–50 of 51")).toBeInTheDocument();
    expect(within(pager).getByRole("button", { name: /Prev/ })).toBeDisabled();
    fireEvent.click(within(pager).getByRole("button", { name: /Next/ }));
    await screen.findByText("51–51 of 51");
    expect(reads().at(-1)).toEqual({ offset: 50, limit: 50 });
    expect(screen.getAllByRole("row")).toHaveLength(2);
    expect(within(pager).getByRole("button", { name: /Next/ })).toBeDisabled();
    expect(card("Page")).toBe("2 / 2");
  });

  it("reloads on every filter keystroke from page 0, sending a single space as typed", async () => {
    serveLog(core, [makeEvent(1)]);
    render(<TelemetryPage />);
    await screen.findByText("Claude");
    const filter = screen.getByPlaceholderText("Filter by model…");
    fireEvent.change(filter, { target: { value: " " } });
    fireEvent.change(filter, { target: { value: " c" } });
    await waitFor(() => expect(reads()).toHaveLength(3));
    expect(reads().slice(1)).toEqual([
      { offset: 0, limit: 50, modelFilter: " " },
      { offset: 0, limit: 50, modelFilter: " c" },
    ]);
    fireEvent.change(filter, { target: { value: "" } });
    await waitFor(() => expect(reads().at(-1)).toEqual({ offset: 0, limit: 50 }));
  });

  it("filters by category, counting threats on the page under THREATS", async () => {
    serveLog(core, [makeEvent(1), makeEvent(2, { event_type: "injection_blocked" }), makeEvent(3, { event_type: "port_blocked" })]);
    render(<TelemetryPage />);
    await screen.findByText("port_blocked");
    fireEvent.click(screen.getByRole("button", { name: "THREATS" }));
    await waitFor(() => expect(card("Threats on Page")).toBe("2"));
    expect(reads().at(-1)).toEqual({ offset: 0, limit: 50, category: "threats" });
    expect(screen.getByRole("button", { name: "THREATS" })).toHaveClass("bg-rose-500");
  });

  it("shows only the newest load when an older one lands late", async () => {
    serveLog(core, [makeEvent(1)]);
    render(<TelemetryPage />);
    await screen.findByText("Claude");
    const slow = deferred<unknown>();
    core.on("read_telemetry", (args) => (args.modelFilter === "g" ? slow.promise : { rows: [], total: 0 }));
    const filter = screen.getByPlaceholderText("Filter by model…");
    fireEvent.change(filter, { target: { value: "g" } });
    fireEvent.change(filter, { target: { value: "gx" } });
    await screen.findByText("No telemetry records yet.");
    await act(async () => slow.resolve({ rows: [makeEvent(2)], total: 1 }));
    expect(screen.getByText("No telemetry records yet.")).toBeInTheDocument();
    expect(screen.queryByText("Grok")).toBeNull();
  });

  it("deletes a row without reloading, leaving the last page empty until the next load", async () => {
    serveLog(core, Array.from({ length: 51 }, (_, i) => makeEvent(i + 1)));
    render(<TelemetryPage />);
    fireEvent.click(await screen.findByRole("button", { name: /Next/ }));
    await screen.findByText("51–51 of 51");
    fireEvent.click(screen.getByRole("button", { name: "Delete row" }));
    await screen.findByText("No telemetry records yet.");
    expect(core.callsOf("delete_telemetry_event")).toEqual([{ id: "evt_1" }]);
    expect(reads()).toHaveLength(2);
    expect(card("Total Records")).toBe("50");
  });

  it("shows a failed delete's message and keeps the rows", async () => {
    serveLog(core, [makeEvent(1)]);
    core.on("delete_telemetry_event", () => {
      throw new Error("Could not write log: Permission denied");
    });
    render(<TelemetryPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete row" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Could not write log: Permission denied");
    expect(card("Total Records")).toBe("1");
    expect(screen.getAllByRole("button", { name: "Delete row" })).toHaveLength(1);
  });

  it("clears the log only after confirmation", async () => {
    serveLog(core, [makeEvent(1), makeEvent(2)]);
    render(<TelemetryPage />);
    await screen.findByText("Claude");
    fireEvent.click(screen.getByRole("button", { name: /CLEAR ALL/ }));
    expect(screen.getByText("Delete all 2 records?")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "CANCEL" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "CANCEL" }));
    expect(core.callsOf("clear_telemetry")).toEqual([]);
    expect(screen.getByRole("button", { name: /CLEAR ALL/ })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: /CLEAR ALL/ }));
    fireEvent.keyDown(screen.getByRole("button", { name: "CANCEL" }), { key: "Escape" });
    expect(screen.queryByText("Delete all 2 records?")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /CLEAR ALL/ }));
    fireEvent.click(screen.getByRole("button", { name: /YES, DELETE/ }));
    await screen.findByText("No telemetry records yet.");
    expect(core.callsOf("clear_telemetry")).toHaveLength(1);
    expect(screen.getByRole("button", { name: /CLEAR ALL/ })).toBeDisabled();
    expect(screen.getByRole("button", { name: /CSV/ })).toBeDisabled();
  });

  it("downloads the shown page as CSV with short session ids whole", async () => {
    serveLog(core, [makeEvent(1, { session_id: "s-42" })]);
    const downloads: [string, string, string][] = [];
    render(<TelemetryPage clock={{ now: () => 1700000000123 }} download={(...args) => downloads.push(args)} />);
    await screen.findByText("Claude");
    fireEvent.click(screen.getByRole("button", { name: /CSV/ }));
    expect(downloads).toEqual([
      [
        "telemetry-1700000000123.csv",
        "Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode\n2025-01-05T12:00:01.000Z,s-42,Claude,token_tick,1001,0.00100000,3,LOCAL",
        "text/csv",
      ],
    ]);
  });

  it("says where telemetry lives without the desktop app", async () => {
    core.uninstall();
    render(<TelemetryPage />);
    await screen.findByText(NO_BRIDGE_TELEMETRY);
    expect(card("Page")).toBe("1 / 1");
  });
});
