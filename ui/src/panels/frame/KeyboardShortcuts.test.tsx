import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeCore } from "../../testing/fakeCore";
import { renderConsole } from "../../testing/testHarness";

afterEach(cleanup);

const task = () => screen.getByRole("textbox", { name: "Task" });
const nextPaint = () => new Promise((done) => requestAnimationFrame(() => done(null)));

// What Tab visits, in document order (jsdom has no layout; hidden and disabled controls are left out).
function tabStops(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('a[href], button:not([disabled]), input:not([disabled]), textarea, select, [tabindex]')].filter(
    (element) => element.tabIndex >= 0,
  );
}

describe("focus that lands where the work is", () => {
  it("starts in the task field, with Skip to task as the first Tab stop", async () => {
    renderConsole();
    await nextPaint();
    expect(task()).toHaveFocus();
    const skip = tabStops()[0];
    expect(skip).toHaveTextContent("Skip to task");
    skip.focus();
    fireEvent.click(skip);
    await nextPaint();
    expect(task()).toHaveFocus();
  });

  it("Ctrl+3 opens HIST with its search focused, and Ctrl+F goes back to the search there", async () => {
    renderConsole();
    fireEvent.keyDown(task(), { key: "3", ctrlKey: true });
    const search = await screen.findByRole("searchbox", { name: "Search history" });
    await waitFor(() => expect(search).toHaveFocus());
    screen.getByRole("button", { name: /^HIST$/ }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "f", ctrlKey: true });
    expect(search).toHaveFocus();
  });
});

describe("the window's shortcuts", () => {
  it("/ outside a field and Ctrl+L anywhere bring the focus back to the task; / in the field types", async () => {
    renderConsole();
    const nav = screen.getByRole("button", { name: /TELEM/ });
    nav.focus();
    fireEvent.keyDown(nav, { key: "/" });
    await nextPaint();
    expect(task()).toHaveFocus();
    expect(fireEvent.keyDown(task(), { key: "/" })).toBe(true);
    expect(fireEvent.keyDown(task(), { key: "l", ctrlKey: true })).toBe(false);
  });

  it("Alt+N picks and drops channel N, even from the task field", () => {
    const { console } = renderConsole();
    fireEvent.keyDown(task(), { key: "2", code: "Digit2", altKey: true });
    expect(console.getState().selection).toEqual({ keys: ["claude"], chosen: true });
    fireEvent.keyDown(task(), { key: "2", code: "Digit2", altKey: true });
    expect(console.getState().selection.keys).toEqual([]);
  });

  it("Ctrl+Shift+M minimizes to the toolbar and expands again", () => {
    renderConsole();
    fireEvent.keyDown(task(), { key: "M", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("textbox", { name: "Task" })).toBeNull();
    fireEvent.keyDown(document.body, { key: "M", ctrlKey: true, shiftKey: true });
    expect(task()).toBeInTheDocument();
  });

  it("names each control's shortcut in its tooltip and accessible shortcuts", () => {
    renderConsole();
    for (const [name, keys] of [
      [/DASH/, "Control+1"],
      [/HIST/, "Control+3"],
      [/MINIMIZE/, "Control+Shift+M"],
      [/COMPARE/, "Control+Shift+C"],
      [/SEND/, "Control+Enter"],
    ] as const) {
      const control = screen.getByRole("button", { name });
      expect(control).toHaveAttribute("aria-keyshortcuts", keys);
      expect(control.title).toMatch(/Ctrl\+/);
    }
  });
});

describe("the shortcut sheet", () => {
  it.each([
    ["? outside a text field", () => screen.getByRole("button", { name: /TELEM/ }), { key: "?", shiftKey: true }],
    ["Ctrl+/ in the task field", task, { key: "/", ctrlKey: true }],
  ])("opens with %s, lists the keys, and Escape gives the focus back", (_, opener, key) => {
    renderConsole();
    const from = opener();
    from.focus();
    fireEvent.keyDown(from, key);
    const sheet = screen.getByRole("dialog", { name: "KEYBOARD SHORTCUTS" });
    expect(sheet).toHaveAttribute("aria-modal", "true");
    expect(sheet).toHaveTextContent("Ctrl+Shift+CCompare the answers");
    expect(sheet).not.toHaveTextContent(/KILL/);
    expect(screen.getByRole("button", { name: "CLOSE" })).toHaveFocus();
    // The sheet keeps the keys: a page key does nothing behind it, Tab stays inside.
    fireEvent.keyDown(document.activeElement!, { key: "3", ctrlKey: true });
    expect(screen.queryByRole("searchbox", { name: "Search history" })).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(screen.getByRole("button", { name: "CLOSE" })).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(from).toHaveFocus();
  });

  it("? typed in the task field stays text", () => {
    renderConsole();
    fireEvent.keyDown(task(), { key: "?", shiftKey: true });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("copy keys", () => {
  it("copy the focused channel's answer or the first one, and its last code block", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const core = new FakeCore();
    core.on("dispatch_agent_request", (args) => ({
      channel: args.channel,
      model: "m",
      promptTokens: 1,
      completionTokens: 1,
      totalTokens: 2,
      text: `${args.channel as string} says\n\`\`\`\nfirst\n\`\`\`\n\`\`\`sh\nrun ${args.channel as string}\n\`\`\``,
    }));
    const harness = renderConsole({ core });
    try {
      await act(() => harness.console.sendPrompt("hello", ["grok", "claude"]));
      fireEvent.keyDown(task(), { key: "A", ctrlKey: true, shiftKey: true });
      await waitFor(() => expect(writeText).toHaveBeenLastCalledWith(expect.stringMatching(/^grok says/)));
      const claude = document.querySelector<HTMLElement>('[data-channel="claude"]')!;
      const inside = claude.querySelector<HTMLElement>("button") ?? claude;
      inside.focus();
      fireEvent.keyDown(inside, { key: "K", ctrlKey: true, shiftKey: true });
      await waitFor(() => expect(writeText).toHaveBeenLastCalledWith("run claude"));
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });
});
