import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createConsole } from "../../console/console";
import { FakeCore } from "../../testing/fakeCore";
import { ManualClock } from "../../testing/manualClock";
import { MemoryStorage } from "../../testing/memoryStorage";
import { compactTokens } from "../common/derive";
import { FakeAccount, renderConsole, type Harness } from "../../testing/testHarness";

let harness: Harness | undefined;

afterEach(() => {
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
});

function mini(key: string): HTMLElement {
  return document.querySelector(`[data-mini="${key}"]`) as HTMLElement;
}

describe("toolbar mini strips", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1500, "1.5k"],
    [123_456, "123.5k"],
  ])("writes %i tokens as %s", (tokens, shown) => {
    expect(compactTokens(tokens)).toBe(shown);
  });

  it("shows a channel's tokens in the short form and CAP HIT once blown", async () => {
    const core = new FakeCore();
    core.answerTokens.set("grok", 999);
    harness = renderConsole({ core });
    await act(() => harness!.console.sendPrompt("a", ["grok"]));
    expect(within(mini("grok")).getByTestId("mini-tokens")).toHaveTextContent(/^999$/);
    core.answerTokens.set("grok", 1);
    await act(() => harness!.console.sendPrompt("b", ["grok"]));
    expect(within(mini("grok")).getByTestId("mini-tokens")).toHaveTextContent(/^1\.0k$/);

    act(() => harness!.console.setAgentCap("grok", 0.001));
    expect(within(mini("grok")).getByText("CAP HIT")).toBeInTheDocument();
    expect(mini("grok").className).toContain("border-rose-500");
    expect(within(mini("grok")).getByRole("button", { name: "Pause GROK" })).toHaveAttribute("aria-pressed", "true");
  });

  it("pauses and kills from the bar; a killed channel's buttons are disabled", () => {
    harness = renderConsole();
    fireEvent.click(screen.getByRole("button", { name: "Pause CLAUDE" }));
    expect(harness!.console.getState().channels.claude.paused).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Kill CLAUDE from the bar" }));
    expect(harness!.console.getState().channels.claude.active).toBe(false);
    expect(screen.getByRole("button", { name: "Pause CLAUDE" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Kill CLAUDE from the bar" })).toBeDisabled();
  });
});

describe("frame", () => {
  it("minimizing hides all but the bar and collapses the window to the bar's height", async () => {
    harness = renderConsole();
    const first = harness!.core.callsOf("set_toolbar_expanded");
    expect(first).toHaveLength(1);
    expect(first[0].expanded).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: /MINIMIZE/ }));
    expect(screen.queryByText("OMBRIX GATEWAY")).toBeNull();
    expect(screen.queryByRole("region", { name: "Task input" })).toBeNull();
    expect(screen.queryByText("AES-256 ENCRYPTED")).toBeNull();
    const collapse = harness!.core.callsOf("set_toolbar_expanded").at(-1)!;
    expect(collapse.expanded).toBe(false);
    expect(typeof collapse.collapsedHeight).toBe("number");

    fireEvent.click(screen.getByRole("button", { name: /OPEN/ }));
    expect(screen.getByText("OMBRIX GATEWAY")).toBeInTheDocument();
    expect(harness!.core.callsOf("set_toolbar_expanded").at(-1)!.expanded).toBe(true);
  });

  it("does not ask for the expanded window again when the page asked before rendering, yet still collapses and expands", () => {
    harness = renderConsole({ expandedBeforeRender: true });
    expect(harness!.core.callsOf("set_toolbar_expanded")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: /MINIMIZE/ }));
    fireEvent.click(screen.getByRole("button", { name: /OPEN/ }));
    expect(harness!.core.callsOf("set_toolbar_expanded").map((call) => call.expanded)).toEqual([false, true]);
  });

  it("shows a start-up notice until it is dismissed", () => {
    const text = "Settings file was damaged and moved aside to settings.json.damaged-1; using this page's copy.";
    harness = renderConsole({ startNotice: text });
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss notice" }));
    expect(screen.queryByText(text)).toBeNull();
  });

  it("the vault popover of a minimized window grows the window to hold it, and Escape closes it", async () => {
    harness = renderConsole();
    fireEvent.click(screen.getByRole("button", { name: /MINIMIZE/ }));
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const bottom = this.getAttribute("role") === "dialog" ? 260 : 48;
      return { bottom, height: bottom, top: 0, left: 0, right: 0, width: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    });
    const vault = screen.getByRole("button", { name: /API VAULT/ });
    fireEvent.click(vault);
    const popover = screen.getByRole("dialog", { name: "Vault" });
    expect(popover).toHaveFocus();
    expect(harness!.core.callsOf("set_toolbar_expanded").at(-1)).toEqual({ expanded: false, collapsedHeight: 268 });

    fireEvent.keyDown(popover, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Vault" })).toBeNull();
    expect(vault).toHaveFocus();
    expect(harness!.core.callsOf("set_toolbar_expanded").at(-1)).toEqual({ expanded: false, collapsedHeight: 48 });
    rect.mockRestore();
  });

  it("starts a resize from the handle", () => {
    harness = renderConsole();
    fireEvent.mouseDown(screen.getByRole("separator", { name: "Resize" }));
    expect(harness!.core.callsOf("start_resize")).toHaveLength(1);
  });

  it("navigates between pages; PROFILE is offered only while signed in", async () => {
    harness = renderConsole({ account: new FakeAccount(null) });
    expect(screen.queryByRole("button", { name: /PROFILE/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /PROTECTIONS/ }));
    expect(await screen.findAllByText("What Each Protection Is Actually Doing For You", {}, { timeout: 5000 })).toHaveLength(2);
    expect(screen.getAllByRole("article")).toHaveLength(15);
    expect(screen.getByRole("button", { name: /PROTECTIONS/ })).toHaveAttribute("aria-current", "page");
    fireEvent.click(screen.getByRole("button", { name: /DASH/ }));
    expect(screen.getByText("Sovereign Protection for Local AI Agents")).toBeInTheDocument();

    act(() => harness!.account.change({ id: "user-ada", email: "ada@example.com" }));
    fireEvent.click(screen.getByRole("button", { name: /PROFILE/ }));
    expect(screen.getByRole("button", { name: /PROFILE/ })).toHaveAttribute("aria-current", "page");
  });

  it("signing out empties the vault popover and turns every hosted strip to NO KEY", async () => {
    harness = renderConsole();
    fireEvent.click(screen.getByRole("button", { name: /API VAULT/ }));
    const popover = screen.getByRole("dialog", { name: "Vault" });
    await waitFor(() => expect(within(popover).getByText("Grok xAI:")).toBeInTheDocument());
    expect(within(popover).getByText("sk-a…77c1")).toHaveClass("text-cyan-400");

    fireEvent.click(screen.getByRole("button", { name: /LOG OUT/ }));
    await waitFor(() => expect(within(popover).getByText("No keys stored — add via Profile")).toBeInTheDocument());
    for (const short of ["CH_01 // GROK", "CH_02 // CLAUDE", "CH_03 // DREAM_M"]) {
      expect(within(screen.getByRole("region", { name: short })).getByTestId("status")).toHaveTextContent("NO KEY");
    }
    expect(screen.getByRole("button", { name: /LOG IN/ })).toBeInTheDocument();

    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog", { name: "Vault" })).toBeNull();
  });

  it("a key saved or deleted on the profile page reaches the deck at once", async () => {
    const hints: Record<string, string> = {};
    const core = new FakeCore();
    core.on("vault_store_key", (args) => {
      hints[args.provider as string] = "xai-…9a9a";
      return null;
    });
    core.on("vault_delete_key", (args) => {
      delete hints[args.provider as string];
      return null;
    });
    harness = renderConsole({ core, hints });
    const grokStatus = () => within(screen.getByRole("region", { name: "CH_01 // GROK" })).getByTestId("status");
    await waitFor(() => expect(core.callsOf("vault_key_hint").length).toBeGreaterThan(0));
    expect(grokStatus()).toHaveTextContent("NO KEY");

    fireEvent.click(screen.getByRole("button", { name: /PROFILE/ }));
    fireEvent.click(await screen.findByRole("button", { name: /API Keys/ }));
    fireEvent.change(screen.getByLabelText("Grok (xAI) key"), { target: { value: "xai-new-key" } });
    fireEvent.click(within(screen.getByTestId("key-card-grok")).getByRole("button", { name: "SAVE" }));
    await within(screen.getByTestId("key-card-grok")).findByText("STORED");
    fireEvent.click(screen.getByRole("button", { name: /DASH/ }));
    await waitFor(() => expect(grokStatus()).toHaveTextContent("LIVE"));

    fireEvent.click(screen.getByRole("button", { name: /PROFILE/ }));
    fireEvent.click(await screen.findByRole("button", { name: /API Keys/ }));
    const card = await screen.findByTestId("key-card-grok");
    fireEvent.click(await within(card).findByRole("button", { name: "DELETE" }));
    fireEvent.click(within(card).getByRole("button", { name: /YES, DELETE/ }));
    await within(card).findByText("No key stored for this provider.");
    fireEvent.click(screen.getByRole("button", { name: /DASH/ }));
    await waitFor(() => expect(grokStatus()).toHaveTextContent("NO KEY"));
  });

  it("the profile page waits for the session instead of asking a signed-in user to sign in", async () => {
    const account = new FakeAccount();
    let release: () => void = () => undefined;
    const read = account.getSession;
    account.getSession = () => new Promise((resolve) => (release = () => resolve(read())));
    harness = renderConsole({ account });
    act(() => account.change({ id: "user-ada", email: "ada@example.com" }));
    fireEvent.click(screen.getByRole("button", { name: /PROFILE/ }));
    expect(screen.getByText("Loading profile…")).toBeInTheDocument();
    expect(screen.queryByText("You must be signed in to view your profile.")).toBeNull();
    await act(async () => release());
    expect(await screen.findByText("ada@example.com", { selector: "section[aria-label='Account'] p" })).toBeInTheDocument();
  });

  it("drops the hints of a session that changed while they loaded", async () => {
    const core = new FakeCore();
    let calls = 0;
    harness = renderConsole({ core, account: new FakeAccount(null) });
    core.on("vault_key_hint", (args) => {
      calls += 1;
      // The first session signs out half-way through its loop.
      if (calls === 3) harness!.account.change(null);
      return `hint-${args.provider as string}-long`;
    });
    act(() => harness!.account.change({ id: "user-ada", email: "ada@example.com" }));
    await waitFor(() => expect(calls).toBeGreaterThanOrEqual(3));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByText("No keys in vault — add via Profile page")).toBeInTheDocument();
  });

  it("keeps Grid Connect across a restart; the W&B mode always starts OFF", () => {
    const storage = new MemoryStorage();
    harness = renderConsole({ storage });
    fireEvent.click(screen.getByRole("switch", { name: /CONNECTED/ }));
    fireEvent.click(screen.getAllByRole("button", { name: "LIVE" })[0]);
    expect(screen.getByText("Live telemetry to cloud")).toBeInTheDocument();
    harness!.console.close();
    harness!.unmount();

    harness = renderConsole({ storage });
    expect(screen.getByRole("switch", { name: /SOVEREIGN/ })).toHaveAttribute("aria-checked", "false");
    expect(screen.getByText("Dead switch — zero footprint")).toBeInTheDocument();
    expect(createConsole({ storage, clock: new ManualClock() }).getState().gridConnected).toBe(false);
  });
});
