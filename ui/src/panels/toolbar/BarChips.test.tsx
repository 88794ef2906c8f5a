import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CHANNEL_KEYS, type ChannelKey } from "../../state/channels";
import { defaultChannels } from "../../state/defaults";
import type { ChannelMap, ChannelState } from "../../state/types";
import { deferred, FakeCore } from "../../testing/fakeCore";
import { resized } from "../../testing/resizeObserver";
import { renderConsole, type Harness } from "../../testing/testHarness";
import { barSummary, summaryText } from "./barSummary";
import { CHIP_WIDTHS, foldChips } from "./chipFolding";

let harness: Harness | undefined;

afterEach(() => {
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
});

const { full, compact, more, gap } = CHIP_WIDTHS;
const row = (count: number, each: number) => count * each + (count - 1) * gap;

describe("folding the bar's chips", () => {
  it.each<[string, number | null, number, boolean]>([
    ["not laid out yet: all, full", null, 6, false],
    ["room for six full chips", row(6, full), 6, false],
    ["a pixel short of six full chips: all six without counts", row(6, full) - 1, 6, true],
    ["room for six compact chips exactly", row(6, compact), 6, true],
    ["a pixel short of six compact chips: five beside +1", row(6, compact) - 1, 5, true],
    ["room for two compact chips and +N", 2 * (compact + gap) + more, 2, true],
    ["a pixel short of that: one beside +5", 2 * (compact + gap) + more - 1, 1, true],
    ["room for +N only", more + compact - 1, 0, true],
    ["no room at all: still +6", 0, 0, true],
  ])("%s", (_, available, shown, isCompact) => {
    expect(foldChips(available, 6)).toEqual({ shown, compact: isCompact });
  });

  it("never lets the shown chips and +N overflow the room, at any width up to a wide bar", () => {
    for (let available = 0; available <= 1000; available += 1) {
      const fit = foldChips(available, 6);
      const chip = fit.compact ? compact : full;
      const used = fit.shown === 6 ? row(6, chip) : fit.shown * (chip + gap) + more;
      expect(used <= available || fit.shown === 0, `at ${available} px`).toBe(true);
    }
  });
});

// Gives the chips' box a laid-out width, as the page's layout would, and tells its observer.
function layOutChips(width: number): void {
  const box = screen.getByTestId("bar-chips");
  Object.defineProperty(box, "clientWidth", { configurable: true, value: width });
  box.getClientRects = () => [{ width }] as unknown as DOMRectList;
  act(() => resized(box));
}

const barChips = () => [...screen.getByTestId("bar-chips").querySelectorAll(":scope > [data-mini]")].map((chip) => chip.getAttribute("data-mini"));

describe("the bar's chips", () => {
  it("fold behind +N, whose list opens from the keyboard, takes focus and closes with Escape", async () => {
    harness = renderConsole();
    expect(barChips()).toEqual([...CHANNEL_KEYS]);
    layOutChips(row(6, compact));
    expect(barChips()).toEqual([...CHANNEL_KEYS]);
    expect(screen.getByTestId("bar-chips").querySelector("[data-testid=mini-tokens]")).toBeNull();

    layOutChips(3 * (compact + gap) + more);
    expect(barChips()).toEqual(["grok", "claude", "dream"]);
    const moreButton = screen.getByRole("button", { name: "3 more channels" });
    expect(moreButton).toHaveTextContent("+3");
    moreButton.focus();
    fireEvent.click(moreButton);
    const list = screen.getByRole("dialog", { name: "More channels" });
    expect(list).toHaveFocus();
    expect([...list.querySelectorAll("[data-mini]")].map((chip) => chip.getAttribute("data-mini"))).toEqual(["ollama", "lmstudio", "vllm"]);
    expect(within(list).getAllByTestId("mini-tokens")).toHaveLength(3);
    fireEvent.keyDown(list, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "More channels" })).toBeNull();
    expect(moreButton).toHaveFocus();

    layOutChips(row(6, full));
    expect(screen.queryByRole("button", { name: /more channel/ })).toBeNull();
  });

  it("show a failure on the chip, and on +N when the failed chip is folded, until the channel is sent again", async () => {
    const core = new FakeCore();
    core.storedKeys.delete("openai");
    harness = renderConsole({ core });
    await act(() => harness!.console.sendPrompt("a", ["grok", "dream"]));
    const chip = (key: string) => screen.getByTestId("bar-chips").querySelector(`[data-mini="${key}"]`) as HTMLElement;
    expect(chip("dream")).toHaveAttribute("data-health", "failed");
    expect(chip("dream").className).toContain("border-rose-500");
    expect(chip("dream")).toHaveTextContent("DREAM_ failed");
    expect(chip("grok")).toHaveAttribute("data-health", "done");
    expect(chip("grok").className).toContain("border-emerald-700");

    layOutChips(2 * (compact + gap) + more);
    expect(screen.getByRole("button", { name: "4 more channels, 1 failed" }).className).toContain("border-rose-500");

    core.storedKeys.add("openai");
    await act(() => harness!.console.sendPrompt("b", ["dream"]));
    expect(screen.getByRole("button", { name: "4 more channels" }).className).not.toContain("border-rose-500");
  });
});

function channelsWith(changes: Partial<Record<ChannelKey, Partial<ChannelState>>>): ChannelMap {
  const channels = { ...defaultChannels() };
  for (const [key, change] of Object.entries(changes)) channels[key as ChannelKey] = { ...channels[key as ChannelKey], ...change };
  return channels;
}

const failed = { failure: { kind: "providerError" as const, message: "Provider error: 500" } };

describe("the minimized bar's word on the latest task", () => {
  it.each<[string, Partial<Record<ChannelKey, Partial<ChannelState>>>, string | null]>([
    ["answers coming", { grok: { awaiting: true }, claude: { awaiting: true } }, "2 ANSWERING"],
    ["one in, one coming", { grok: { lastResponse: "hi" }, claude: { awaiting: true } }, "1 ANSWERING"],
    ["one failed while another is coming", { grok: failed, claude: { awaiting: true } }, "1 ANSWERING · 1 FAILED"],
    ["all in", { grok: { lastResponse: "hi" }, claude: { lastResponse: "yo" } }, "DONE"],
    ["one failed, one cut by its fuse", { grok: failed, claude: { lastResponse: "par", cutAt: 40 } }, "2 FAILED"],
    ["a call the user stopped is no failure", { grok: { failure: { kind: "cancelled", message: "Cancelled" } }, claude: { lastResponse: "yo" } }, "DONE"],
  ])("%s", (_, changes, text) => {
    const summary = barSummary(channelsWith({ ...changes, dream: failed }), { channels: ["grok", "claude"] });
    expect(summary && summaryText(summary)).toBe(text);
  });

  it("says nothing before the first task", () => {
    expect(barSummary(defaultChannels(), undefined)).toBeNull();
  });

  it("follows a task while the window is minimized", async () => {
    const core = new FakeCore();
    const answers = { grok: deferred<unknown>(), claude: deferred<unknown>() };
    core.on("dispatch_agent_request", (args) => answers[args.channel as "grok" | "claude"].promise);
    harness = renderConsole({ core });
    fireEvent.click(screen.getByRole("button", { name: /MINIMIZE/ }));
    const status = screen.getByRole("status", { name: "Latest task" });
    expect(status).toHaveTextContent(/^$/);
    let sent: Promise<unknown> = Promise.resolve();
    act(() => void (sent = harness!.console.sendPrompt("go", ["grok", "claude"])));
    await waitFor(() => expect(status).toHaveTextContent("2 ANSWERING"));
    await act(async () => answers.grok.reject(new Error("Provider error: 500 Internal Server Error")));
    await waitFor(() => expect(status).toHaveTextContent("1 ANSWERING · 1 FAILED"));
    await act(async () => answers.claude.resolve({ channel: "claude", model: "m", promptTokens: 1, completionTokens: 1, totalTokens: 2, text: "ok" }));
    await act(() => sent);
    expect(status).toHaveTextContent("1 FAILED");
    expect(status.className).toContain("border-rose-500");
  });
});
