import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NO_KEY_STORED } from "../../bridge/commands.generated";
import { coreFailure, portDirectorRefusal } from "../../testing/fakeCore";
import { STORAGE_KEYS } from "../../state/settings";
import { deferred, FakeCore, type StreamCall } from "../../testing/fakeCore";
import { STRIP_MORE_NOTE, STRIP_TEXT_MAX_CHARS } from "./stripText";
import { FakeAccount, renderConsole, type Harness } from "../../testing/testHarness";

let harness: Harness | undefined;

afterEach(() => {
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
});

function strip(short: string): HTMLElement {
  return screen.getByRole("region", { name: short });
}

function status(short: string): string {
  return within(strip(short)).getByTestId("status").textContent ?? "";
}

function litSegments(short: string): number {
  return Number(within(strip(short)).getByTestId("level-meter").getAttribute("data-lit"));
}

async function keysLoaded(): Promise<void> {
  await waitFor(() => expect(status("CH_01 // GROK")).toBe("LIVE"));
}

describe("channel strips", () => {
  it("shows a killed strip as KILLED twice, without counters, with its controls disabled", async () => {
    harness = renderConsole();
    await keysLoaded();
    fireEvent.click(screen.getByRole("switch", { name: "Kill CLAUDE" }));

    const claude = strip("CH_02 // CLAUDE");
    expect(within(claude).getAllByText("KILLED")).toHaveLength(2);
    expect(within(claude).queryByTitle("Context injection attempts blocked")).toBeNull();
    expect(within(claude).queryByTitle("Unauthorized network ports blocked")).toBeNull();
    expect(within(claude).getByRole("button", { name: "Mute CLAUDE" })).toBeDisabled();
    expect(within(claude).getByRole("button", { name: "Solo CLAUDE" })).toBeDisabled();
    expect(within(claude).getByRole("slider", { name: "CLAUDE cap" })).toBeDisabled();
    expect(within(claude).getByRole("switch", { name: "Revive CLAUDE" })).toHaveAttribute("aria-checked", "true");
    expect(litSegments("CH_02 // CLAUDE")).toBe(0);

    fireEvent.click(within(claude).getByRole("switch", { name: "Revive CLAUDE" }));
    expect(status("CH_02 // CLAUDE")).toBe("LIVE");
    expect(within(claude).getByTitle("Context injection attempts blocked")).toBeInTheDocument();
  });

  it("keeps FUSE TRIPPED and a lit TOKEN RESET on a blown strip the user resumed", async () => {
    const core = new FakeCore();
    core.answerTokens.set("claude", 4_000_000); // $12 against the default $10 cap
    harness = renderConsole({ core });
    await keysLoaded();
    await act(() => harness!.console.sendPrompt("hello", ["claude"]));

    const claude = strip("CH_02 // CLAUDE");
    expect(status("CH_02 // CLAUDE")).toBe("FUSE TRIPPED");
    expect(within(claude).getByText("4,000,000")).toBeInTheDocument();
    fireEvent.click(within(claude).getByRole("button", { name: /RESUME/ }));

    expect(harness!.console.getState().channels.claude.paused).toBe(false);
    expect(status("CH_02 // CLAUDE")).toBe("FUSE TRIPPED");
    expect(within(claude).getByRole("button", { name: /TOKEN RESET/ })).toBeEnabled();
    expect(within(claude).getByRole("button", { name: /PAUSE/ })).toBeInTheDocument();
    expect(within(strip("CH_01 // GROK")).getByRole("button", { name: /TOKEN RESET/ })).toBeDisabled();

    fireEvent.click(within(claude).getByRole("button", { name: /TOKEN RESET/ }));
    expect(status("CH_02 // CLAUDE")).toBe("LIVE");
    expect(within(claude).getByText("4,000,000")).toBeInTheDocument();
  });

  it("turns active hosted strips to SOVEREIGN and leaves local strips alone", async () => {
    const core = new FakeCore();
    core.localServers.set(11434, ["llama3"]);
    harness = renderConsole({ core });
    await keysLoaded();
    await waitFor(() => expect(status("CH_04 // OLLAMA")).toBe("LIVE"));
    fireEvent.click(screen.getByRole("button", { name: /Kill DREAM_M/ }));

    fireEvent.click(screen.getByRole("switch", { name: /CONNECTED/ }));
    expect(screen.getByRole("switch", { name: /SOVEREIGN/ })).toHaveAttribute(
      "title",
      "Grid Connect: Sovereign — cloud channels offline, local channels only. Click to reconnect.",
    );
    for (const short of ["CH_01 // GROK", "CH_02 // CLAUDE"]) {
      expect(status(short)).toBe("SOVEREIGN");
      expect(strip(short).className).toContain("border-slate-600");
      expect(litSegments(short)).toBe(0);
    }
    expect(status("CH_03 // DREAM_M")).toBe("KILLED");
    expect(status("CH_04 // OLLAMA")).toBe("LIVE");
    expect(litSegments("CH_04 // OLLAMA")).toBe(11);
    expect(harness!.storage.getItem("ombrix.grid-connected")).toBe("false");
  });

  it("solo suspends the other active strips; a muted soloed strip reads MUTED · LIVE", async () => {
    harness = renderConsole();
    await keysLoaded();
    expect(litSegments("CH_01 // GROK")).toBe(11);

    fireEvent.click(screen.getByRole("button", { name: "Solo GROK" }));
    expect(status("CH_01 // GROK")).toBe("LIVE");
    for (const short of ["CH_02 // CLAUDE", "CH_03 // DREAM_M"]) {
      expect(status(short)).toBe("SOLO-SUSP");
      expect(litSegments(short)).toBe(0);
      expect(strip(short).className).toContain("border-slate-800");
    }
    expect(status("CH_04 // OLLAMA")).toBe("KILLED");

    fireEvent.click(screen.getByRole("button", { name: "Mute GROK" }));
    expect(status("CH_01 // GROK")).toBe(" MUTED · LIVE");
  });

  it("shows hosted channels without a stored key as NO KEY, dark, and still sendable", async () => {
    harness = renderConsole({ hints: { anthropic: "sk-a…77c1" } });
    await waitFor(() => expect(status("CH_02 // CLAUDE")).toBe("LIVE"));
    const grok = strip("CH_01 // GROK");
    expect(within(grok).getAllByText("NO KEY")).toHaveLength(2);
    expect(grok.className).toContain("border-amber-600");
    expect(litSegments("CH_01 // GROK")).toBe(0);
    expect(screen.getByRole("button", { name: "GROK" })).toBeEnabled();
  });

  it("shows the stop-loss banner when the global cap trips and RESET ALL clears it", async () => {
    const core = new FakeCore();
    core.answerTokens.set("grok", 1_000_000); // $2
    harness = renderConsole({ core });
    await keysLoaded();
    fireEvent.change(screen.getByRole("spinbutton", { name: "Global cap in US dollars" }), { target: { value: "1" } });
    await act(() => harness!.console.sendPrompt("go", ["grok"]));

    expect(screen.getByRole("alert")).toHaveTextContent(
      "STOP-LOSS TRIPWIRE — Budget cap reached. Affected channels paused in place. Reset individually via channel strip or all at once.",
    );
    for (const short of ["CH_01 // GROK", "CH_02 // CLAUDE", "CH_03 // DREAM_M"]) expect(status(short)).toBe("FUSE TRIPPED");
    expect(screen.getByRole("spinbutton", { name: "Global cap in US dollars" })).toBeDisabled();
    expect(screen.getByTestId("spend-bar").className).toContain("bg-rose-500");
    expect(screen.getByTestId("budget-spend")).toHaveTextContent("$2.0000");

    fireEvent.click(screen.getByRole("button", { name: /RESET ALL/ }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("budget-spend")).toHaveTextContent("$0.0000");
    expect(screen.getByTestId("lifetime-spend")).toHaveTextContent("$2.0000");
  });

  it("keeps the spend bar empty and the field editable with a global cap of 0", async () => {
    harness = renderConsole();
    await keysLoaded();
    const field = screen.getByRole("spinbutton", { name: "Global cap in US dollars" });
    fireEvent.change(field, { target: { value: "" } });
    await act(() => harness!.console.sendPrompt("go", ["grok"]));
    expect(harness!.console.getState().stopLossCap).toBe(0);
    expect(screen.getByTestId("spend-bar")).toHaveStyle({ width: "0%" });
    expect(field).toBeEnabled();
  });
});

describe("answers on the strips", () => {
  it("marks a failed channel's output as an error and an answer as none", async () => {
    const core = new FakeCore();
    core.storedKeys.delete("grok");
    harness = renderConsole({ core, hints: { anthropic: "sk-a…77c1" } });
    await act(() => harness!.console.sendPrompt("hello", ["grok", "claude"]));

    const grok = within(strip("CH_01 // GROK")).getByTestId("output");
    expect(grok.querySelector("[data-error]")?.textContent).toBe(`[error] ${NO_KEY_STORED}grok`);
    expect(within(grok).getByTestId("next-step")).toHaveTextContent("Add a key for this model on the profile page.");
    expect(within(grok).getByRole("img", { name: "Error" })).toBeInTheDocument();
    expect(grok.querySelector("[data-error]")).toHaveClass("text-rose-300");
    const claude = within(strip("CH_02 // CLAUDE")).getByTestId("output");
    expect(claude).toHaveTextContent("claude answers: hello");
    expect(claude.querySelector("[data-error]")).toBeNull();
    expect(status("CH_01 // GROK")).toBe("FAILED");
    expect(status("CH_02 // CLAUDE")).toBe("LIVE");
  });

  it("shows an answer that begins like a failure as the answer it is", async () => {
    const core = new FakeCore().on("dispatch_agent_request", () => ({
      channel: "claude",
      model: "c",
      promptTokens: 1,
      completionTokens: 1,
      totalTokens: 2,
      text: "[error] is how my logs begin",
    }));
    harness = renderConsole({ core, hints: { anthropic: "sk-a…77c1" } });
    await act(() => harness!.console.sendPrompt("hello", ["claude"]));

    const claude = within(strip("CH_02 // CLAUDE")).getByTestId("output");
    expect(claude).toHaveTextContent("[error] is how my logs begin");
    expect(claude.querySelector("[data-error]")).toBeNull();
    expect(harness.console.getState().channels.claude.failure).toBeUndefined();
  });

  it("opens the compare view on a strip's answer, and Compare on the latest task", async () => {
    harness = renderConsole();
    await keysLoaded();
    const compare = screen.getByRole("button", { name: "COMPARE" });
    expect(compare).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Expand GROK answer" })).toBeNull();

    await act(() => harness!.console.sendPrompt("hello", ["grok", "claude"]));
    expect(compare).toBeEnabled();
    const expand = screen.getByRole("button", { name: "Expand CLAUDE answer" });
    expand.focus();
    fireEvent.click(expand);
    // The view loads on first use.
    const dialog = await screen.findByRole("dialog", { name: "COMPARE ANSWERS" }, { timeout: 10_000 });
    expect(within(dialog).getByTestId("compare-task")).toHaveTextContent("hello");
    // Opened on the strip's channel alone, with a tab for each channel of the task.
    expect(within(dialog).getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["GROK", "CLAUDE"]);
    const columns = within(dialog).getAllByRole("region", { name: /answer$/ });
    expect(columns.map((column) => column.getAttribute("data-column"))).toEqual(["claude"]);
    expect(columns[0].querySelector("[data-answer-body]")).toHaveFocus();
    expect(columns[0]).toHaveTextContent("claude answers: hello");
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(expand).toHaveFocus();

    fireEvent.click(compare);
    // Compare on the latest task opens on its first answer.
    const opened = await screen.findByRole("dialog");
    expect(opened.querySelector("[data-answer-body]")).toHaveFocus();
  }, 20_000);

  it("copies a strip's answer exactly", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const core = new FakeCore();
    core.on("dispatch_agent_request", (args) => ({ channel: args.channel, model: "m", promptTokens: 1, completionTokens: 1, totalTokens: 2, text: "  two\n\n" }));
    harness = renderConsole({ core });
    await act(() => harness!.console.sendPrompt("hello", ["grok"]));
    fireEvent.click(screen.getByRole("button", { name: "Copy GROK answer" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("  two\n\n"));
    Reflect.deleteProperty(navigator, "clipboard");
  });
});

describe("master bus", () => {
  it("follows the RFT level: arc, mode label and description", async () => {
    harness = renderConsole();
    fireEvent.change(screen.getByRole("slider", { name: "RFT level" }), { target: { value: "5" } });
    expect(screen.getByTestId("rft-arc")).toHaveAttribute("stroke-dasharray", "314 314");
    expect(screen.getByText("INTENSIVE")).toBeInTheDocument();
    expect(screen.getByText("Intensive multi-model verification swarm — maximum scrutiny before disk writes.")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("slider", { name: "RFT level" }), { target: { value: "1" } });
    expect(screen.getByTestId("rft-arc").getAttribute("stroke-dasharray")).toMatch(/^62\.8\d* 314$/);
    expect(screen.getByText("ECONOMY")).toBeInTheDocument();
  });
});

describe("key cards", () => {
  it.each([
    ["a hint of exactly 8 characters", { openai: "sk-12345" }, "OPENAI SECRET:", "••••••••"],
    ["a longer hint", { anthropic: "sk-ant-…abcd" }, "ANTHROPIC CORE:", "sk-a••••••••abcd"],
  ])("masks %s once more", async (_name, hints, label, shown) => {
    harness = renderConsole({ hints });
    const card = await screen.findByTestId("key-card");
    expect(within(card).getByText(label)).toBeInTheDocument();
    expect(within(card).getByText(shown)).toBeInTheDocument();
  });

  it("asks for keys to be added while signed out", () => {
    harness = renderConsole({ account: new FakeAccount(null) });
    expect(screen.getByText("No keys in vault — add via Profile page")).toBeInTheDocument();
  });
});

describe("first run", () => {
  const hint = () => screen.queryByRole("note", { name: "Getting started" });

  it("names the way to a first answer until a channel is ready: a local runtime found on request", async () => {
    const core = new FakeCore();
    let ollamaUp = false;
    core.on("probe_local_port", (args) => {
      if (args.id !== "ollama" || !ollamaUp) throw new Error("Connection refused");
      return { id: "ollama", port: args.port, online: true, models: ["llama3:8b"] };
    });
    harness = renderConsole({ core, hints: {}, account: new FakeAccount(null) });
    expect(hint()).toBeInTheDocument();

    fireEvent.click(within(hint()!).getByRole("button", { name: /DETECT LOCAL RUNTIMES/ }));
    expect(await within(hint()!).findByRole("status")).toHaveTextContent("No local runtime answered yet.");
    ollamaUp = true;
    fireEvent.click(within(hint()!).getByRole("button", { name: /DETECT LOCAL RUNTIMES/ }));
    await waitFor(() => expect(hint()).toBeNull());
    expect(status("CH_04 // OLLAMA")).toBe("LIVE");
  });

  it("leads through sign-in to the profile page to add a key", async () => {
    harness = renderConsole({ hints: {}, account: new FakeAccount(null) });
    fireEvent.click(within(hint()!).getByRole("button", { name: "SIGN IN TO ADD A KEY" }));
    expect(screen.getByRole("dialog", { name: "Sign In" })).toBeInTheDocument();
    act(() => harness!.account.change({ id: "user-ada", email: "ada@example.com" }));
    await waitFor(() => expect(screen.getByRole("button", { name: /PROFILE/ })).toHaveAttribute("aria-current", "page"));
  });
});

describe("values for assistive technology", () => {
  it("exposes the meters, cap faders and RFT controls with their values", async () => {
    harness = renderConsole();
    await keysLoaded();
    const grok = strip("CH_01 // GROK");
    const meter = within(grok).getByRole("meter", { name: "GROK activity" });
    expect(meter).toHaveAttribute("aria-valuemax", "14");
    expect(meter).toHaveAttribute("aria-valuenow", String(litSegments("CH_01 // GROK")));
    expect(within(grok).getByRole("slider", { name: "GROK cap" })).toHaveAttribute("aria-valuetext", "$10");
    for (const slider of [screen.getByRole("slider", { name: "RFT level" }), screen.getByRole("slider", { name: "RFT level (bar)" })]) {
      expect(slider).toHaveAttribute("aria-valuetext", "3 — BALANCED");
    }
  });
});

describe("answers streaming into a strip", () => {
  it("grows the text each frame, shows first-token time and speed, and says where a fuse cut it", async () => {
    const core = new FakeCore();
    const calls = core.holdStreams("dispatch_agent_stream");
    harness = renderConsole({ core });
    await keysLoaded();
    act(() => harness!.console.setAgentCap("claude", 0.0000035)); // the second token crosses it
    // Held open: neither answer ends while the test watches the stream.
    void harness.console.sendPrompt("hello", ["grok", "claude"]);
    await waitFor(() => expect(calls).toHaveLength(2));
    const [grok, claude] = ["grok", "claude"].map((channel) => calls.find((call) => call.args.channel === channel)!);

    act(() => {
      grok.emit({ type: "firstToken", ms: 230 });
      grok.emit({ type: "delta", text: "Once upon" });
      harness!.clock.advance(16);
    });
    const grokOutput = within(strip("CH_01 // GROK")).getByTestId("output");
    expect(grokOutput).toHaveTextContent("Once upon");
    expect(within(strip("CH_01 // GROK")).getByTestId("stream-figures")).toHaveTextContent("TTFT 230 ms");
    act(() => {
      grok.emit({ type: "delta", text: " a time" });
      harness!.clock.advance(16);
    });
    expect(grokOutput).toHaveTextContent("Once upon a time");

    act(() => {
      claude.emit({ type: "delta", text: "Dear " });
      claude.emit({ type: "delta", text: "reader" });
    });
    await waitFor(() => expect(within(strip("CH_02 // CLAUDE")).getByTestId("cut-mark")).toHaveTextContent("Cut by CH_02's cap ($0.00)"));
    expect(status("CH_02 // CLAUDE")).toBe("FUSE TRIPPED");
    // A channel's own cap speaks on its strip; the deck-wide banner is for the global cap.
    expect(screen.queryByText(/STOP-LOSS TRIPWIRE/)).toBeNull();
    expect(within(strip("CH_02 // CLAUDE")).getByTestId("output")).toHaveTextContent("Dear reader");
  });

  it("lays out at most STRIP_TEXT_MAX_CHARS of a long answer, as it streams and once it has come", async () => {
    const core = new FakeCore();
    const calls: StreamCall[] = [];
    const answer = deferred<unknown>();
    core.onStream("dispatch_agent_stream", (call) => (calls.push(call), answer.promise));
    harness = renderConsole({ core });
    await keysLoaded();
    void harness.console.sendPrompt("hello", ["grok"]);
    await waitFor(() => expect(calls).toHaveLength(1));
    // One word with no place to break, as a hostile answer sends it.
    const word = "w".repeat(STRIP_TEXT_MAX_CHARS * 4);
    act(() => {
      calls[0].emit({ type: "delta", text: word });
      harness!.clock.advance(16);
    });
    const output = within(strip("CH_01 // GROK")).getByTestId("output");
    expect(output.textContent).toBe(`${word.slice(0, STRIP_TEXT_MAX_CHARS)}▍`);

    await act(() => {
      answer.resolve({ channel: "grok", model: "grok-4", promptTokens: 1, completionTokens: 1, totalTokens: 2, text: word });
      return new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(output.textContent).toBe(word.slice(0, STRIP_TEXT_MAX_CHARS) + STRIP_MORE_NOTE);
    expect(within(strip("CH_01 // GROK")).getByRole("button", { name: "Expand GROK answer" })).toBeInTheDocument();
  });

  it("turns streaming off with the STREAM ANSWERS switch and stores the choice", async () => {
    harness = renderConsole();
    await keysLoaded();
    const toggle = screen.getByRole("switch", { name: "STREAM ANSWERS" });
    expect(toggle).toHaveAttribute("aria-checked", "true");
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(harness.storage.getItem("ombrix.stream-answers")).toBe("false");
    await act(() => harness!.console.sendPrompt("hello", ["grok"]));
    expect(harness.core.dispatchCalls().map((call) => call.command)).toEqual(["dispatch_agent_request"]);
  });
});

describe("a failed channel", () => {
  // [case, channel, strip, arrange the failure, the next step, its buttons]
  const cases: [string, "grok" | "claude" | "dream" | "ollama", string, (core: FakeCore, harness: () => Harness) => void, string, string[]][] = [
    ["without a key", "grok", "CH_01 // GROK", (core) => core.storedKeys.delete("grok"), "Add a key for this model on the profile page.", ["API KEYS", "RETRY"]],
    ["whose key the provider refused", "claude", "CH_02 // CLAUDE", (core) => failWith(core, coreFailure("providerError", "401")), "The provider refused the key: check it, or replace it.", ["API KEYS", "RETRY"]],
    ["with a provider's 500", "dream", "CH_03 // DREAM_M", (core) => failWith(core, coreFailure("providerError", "500")), "The provider failed on its side: RETRY.", ["RETRY"]],
    ["with a bad response", "grok", "CH_01 // GROK", (core) => failWith(core, coreFailure("badResponse", "not JSON")), "The answer could not be read: RETRY.", ["RETRY"]],
    ["whose runtime is down", "ollama", "CH_04 // OLLAMA", (core) => core.localServers.delete(11434), "Start Ollama on port 11434, or DETECT LOCAL RUNTIMES.", ["DETECT", "RETRY"]],
    ["on a blocked port", "ollama", "CH_04 // OLLAMA", (_core, harness) => harness().storage.setItem(STORAGE_KEYS.customBlocklist, "[11434]"), "Port 11434 is on your blocklist: remove it there to let this channel through.", ["BLOCKLIST", "RETRY"]],
  ];

  function failWith(core: FakeCore, message: string): void {
    core.on("dispatch_agent_request", () => {
      throw new Error(message);
    });
  }

  async function sendTo(channel: string, short: string): Promise<void> {
    await waitFor(() => expect(status(short)).toBe("LIVE"));
    await act(() => harness!.console.sendPrompt("hello", [channel as "grok"]));
  }

  it.each(cases)("shows %s as failed in words and in red, with its next step, until the next SEND", async (_name, channel, short, arrange, step, buttons) => {
    const core = new FakeCore();
    core.localServers.set(11434, ["llama3"]);
    harness = renderConsole({ core });
    await waitFor(() => expect(status(short)).toBe("LIVE"));
    arrange(core, () => harness!);
    await sendTo(channel, short);

    const failed = strip(short);
    expect(failed).toHaveAttribute("data-health", "failed");
    expect(status(short)).toBe("FAILED");
    expect(failed.className).toContain("border-rose-500");
    if (channel !== "ollama") expect(within(failed).getByTestId("key-mark")).toHaveTextContent("FAILED");
    expect(within(failed).getByTestId("next-step")).toHaveTextContent(step);
    expect(within(within(failed).getByTestId("next-step-line")).getAllByRole("button").map((button) => button.textContent)).toEqual(buttons);

    // The next SEND ends the error state as it starts, whatever it brings.
    core.storedKeys.add("grok");
    core.localServers.set(11434, ["llama3"]);
    harness.storage.setItem(STORAGE_KEYS.customBlocklist, "[]");
    core.on("dispatch_agent_request", (args) => ({ channel: args.channel, model: "m", promptTokens: 1, completionTokens: 1, totalTokens: 2, text: "fine" }));
    await act(() => harness!.console.sendPrompt("again", [channel]));
    expect(strip(short)).toHaveAttribute("data-health", "done");
    expect(status(short)).toBe("LIVE");
  });

  it("RETRY answers once the server recovers, on the strip and in the compare column", async () => {
    const core = new FakeCore();
    failWith(core, coreFailure("providerError", "503"));
    harness = renderConsole({ core });
    await keysLoaded();
    await act(() => harness!.console.sendPrompt("hello", ["grok", "claude"]));
    expect(status("CH_02 // CLAUDE")).toBe("FAILED");

    // The compare column offers the same RETRY, without the profile's buttons (the page is behind it).
    fireEvent.click(within(strip("CH_02 // CLAUDE")).getByRole("button", { name: "Expand CLAUDE answer" }));
    const dialog = await screen.findByRole("dialog", { name: "COMPARE ANSWERS" }, { timeout: 10_000 });
    const column = within(dialog).getByRole("region", { name: "CLAUDE answer" });
    expect(within(column).getByTestId("next-step")).toHaveTextContent("The provider failed on its side: RETRY.");
    core.on("dispatch_agent_request", (args) => ({ channel: args.channel, model: "m", promptTokens: 1, completionTokens: 1, totalTokens: 2, text: `${args.channel} is back` }));
    fireEvent.click(within(column).getByRole("button", { name: "RETRY" }));
    await waitFor(() => expect(column).toHaveTextContent("claude is back"));
    expect(within(column).getByTestId("answer-state")).toHaveTextContent("ANSWERED");
    fireEvent.keyDown(dialog, { key: "Escape" });

    expect(status("CH_02 // CLAUDE")).toBe("LIVE");
    expect(within(strip("CH_02 // CLAUDE")).getByTestId("output")).toHaveTextContent("claude is back");
    expect(within(strip("CH_02 // CLAUDE")).queryByRole("button", { name: "RETRY" })).toBeNull();
    expect(core.dispatchCalls().map((call) => call.args.channel)).toEqual(["grok", "claude", "claude"]);
  }, 20_000);

  it.each([
    ["API KEYS", "noKey", "API Keys", "API Keys"],
    ["BLOCKLIST", "blocked", "Custom Port Blocklist", "Port to block"],
  ])("%s opens that part of the profile page, with the focus in it", async (button, _kind, section, focused) => {
    const core = new FakeCore();
    failWith(core, button === "API KEYS" ? coreFailure("providerError", "403") : portDirectorRefusal(22)!);
    harness = renderConsole({ core });
    await keysLoaded();
    await act(() => harness!.console.sendPrompt("hello", ["grok"]));
    fireEvent.click(within(strip("CH_01 // GROK")).getByRole("button", { name: button }));

    const shown = await screen.findByRole("region", { name: section }, { timeout: 10_000 });
    await waitFor(() => expect(shown.contains(document.activeElement)).toBe(true));
    expect(document.activeElement).toHaveAccessibleName(focused);
    if (button === "API KEYS") expect(within(shown).getByRole("button", { name: "API Keys" })).toHaveAttribute("aria-expanded", "true");
  }, 20_000);

  it("asks for a sign-in first when nobody is signed in", async () => {
    const core = new FakeCore();
    core.storedKeys.delete("grok");
    harness = renderConsole({ core, account: new FakeAccount(null), hints: {} });
    await act(() => harness!.console.sendPrompt("hello", ["grok"]));
    fireEvent.click(within(strip("CH_01 // GROK")).getByRole("button", { name: "API KEYS" }));
    expect(await screen.findByRole("dialog")).toBeInTheDocument();
  });

  it("after a cut, names the fuse on the strip; the STOP-LOSS banner only for the global cap", async () => {
    const core = new FakeCore();
    core.localServers.set(11434, ["llama3"]);
    const calls = core.holdStreams("dispatch_local_stream");
    harness = renderConsole({ core });
    await waitFor(() => expect(status("CH_04 // OLLAMA")).toBe("LIVE"));
    act(() => harness!.console.setAgentCap("ollama", 1));
    const sending = harness.console.sendPrompt("write", ["ollama"]);
    await waitFor(() => expect(calls).toHaveLength(1));
    // One token a word: the thousandth reaches the 1k-token cap.
    act(() => {
      for (let word = 0; word < 1200; word += 1) calls[0].emit({ type: "delta", text: "word " });
    });
    await act(() => sending);

    const ollama = strip("CH_04 // OLLAMA");
    expect(within(ollama).getByTestId("cut-mark")).toHaveTextContent("Cut by CH_04's cap (1.0k tokens)");
    expect(status("CH_04 // OLLAMA")).toBe("FUSE TRIPPED");
    expect(screen.queryByText(/STOP-LOSS TRIPWIRE/)).toBeNull();
    // Reset, the fuse no longer holds the channel, but the answer it cut still shows as cut.
    fireEvent.click(within(ollama).getByRole("button", { name: /TOKEN RESET/ }));
    expect(status("CH_04 // OLLAMA")).toBe("CUT BY FUSE");
    expect(ollama).toHaveAttribute("data-health", "cut");

    core.answerTokens.set("grok", 26_000_000); // $52
    act(() => harness!.console.setStopLossCap(50));
    await act(() => harness!.console.sendPrompt("go", ["grok"]));
    expect(screen.getByText(/STOP-LOSS TRIPWIRE/)).toBeInTheDocument();
  });

  it("has no serious or critical accessibility violation on a failed strip", async () => {
    const core = new FakeCore();
    failWith(core, coreFailure("providerError", "401"));
    harness = renderConsole({ core });
    await keysLoaded();
    await act(() => harness!.console.sendPrompt("hello", ["grok"]));
    const axe = (await import("axe-core")).default;
    // jsdom draws nothing, so contrast is left to the audit inside the real app.
    const results = await axe.run(strip("CH_01 // GROK"), { rules: { "color-contrast": { enabled: false } } });
    const grave = results.violations.filter((violation) => violation.impact === "serious" || violation.impact === "critical");
    expect(grave.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.html).join(" ")}`)).toEqual([]);
  });
});
