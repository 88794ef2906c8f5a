import { afterEach, describe, expect, it } from "vitest";
import { BRIDGE_UNAVAILABLE, hasNativeBridge, invokeCommand } from "./index";

type Call = { command: string; argsJson: string };

function installBridge(answer: (call: Call) => unknown): Call[] {
  const calls: Call[] = [];
  window.__ombrixBridge = {
    invoke: async (command, argsJson) => {
      calls.push({ command, argsJson });
      return JSON.stringify(answer({ command, argsJson }));
    },
  };
  return calls;
}

afterEach(() => {
  delete window.__ombrixBridge;
});

describe("invokeCommand", () => {
  it("rejects at once without the desktop shell", async () => {
    expect(hasNativeBridge()).toBe(false);
    await expect(invokeCommand("default_blocked_ports")).rejects.toThrow(BRIDGE_UNAVAILABLE);
  });

  it("leaves absent arguments out instead of sending null", async () => {
    const calls = installBridge(() => ({ ok: null }));
    const args = { expanded: false, collapsedHeight: undefined, extra: null };
    await invokeCommand("set_toolbar_expanded", args);
    expect(calls).toEqual([{ command: "set_toolbar_expanded", argsJson: '{"expanded":false}' }]);
  });

  it("resolves with the result and rejects with the core's own message", async () => {
    installBridge(({ command }) =>
      command === "default_blocked_ports" ? { ok: [22, 23] } : { error: "Port 25 is standard blocked" },
    );
    expect(hasNativeBridge()).toBe(true);
    await expect(invokeCommand("default_blocked_ports")).resolves.toEqual([22, 23]);
    await expect(invokeCommand("check_egress", { url: "http://x:25", customBlocklist: [] })).rejects.toThrow(
      /^Port 25 is standard blocked$/,
    );
  });

  it("hands the call's events to onEvent and cancels the call by its id when the signal aborts", async () => {
    const sent: Call[] = [];
    let finish: (answerJson: string) => void = () => {};
    window.__ombrixBridge = {
      invoke: (command, argsJson, onEvent) => {
        sent.push({ command, argsJson });
        if (command === "cancel_call") {
          finish(JSON.stringify({ error: "Cancelled" }));
          return Object.assign(Promise.resolve(JSON.stringify({ ok: null })), { callId: 2 });
        }
        const answer = new Promise<string>((resolve) => (finish = resolve));
        queueMicrotask(() => {
          onEvent?.({ type: "firstToken", ms: 12 });
          onEvent?.({ type: "delta", text: "Hel" });
        });
        return Object.assign(answer, { callId: 41 });
      },
    };
    const events: unknown[] = [];
    const abort = new AbortController();
    const call = invokeCommand(
      "dispatch_local_stream",
      { channel: "ollama", port: 11434, model: "m", prompt: "p" },
      {
        onEvent: (event) => {
          events.push(event);
          if (event.type === "delta") abort.abort();
        },
        signal: abort.signal,
      },
    );
    await expect(call).rejects.toThrow(/^Cancelled$/);
    expect(events).toEqual([
      { type: "firstToken", ms: 12 },
      { type: "delta", text: "Hel" },
    ]);
    expect(sent.at(-1)).toEqual({ command: "cancel_call", argsJson: '{"id":41}' });
  });

  it("cancels at once when the signal has already aborted", async () => {
    const calls: Call[] = [];
    const abort = new AbortController();
    abort.abort();
    window.__ombrixBridge = {
      invoke: (command, argsJson) => {
        calls.push({ command, argsJson });
        return Object.assign(Promise.resolve(JSON.stringify({ error: "Cancelled" })), { callId: 5 });
      },
    };
    await expect(
      invokeCommand("dispatch_agent_stream", { channel: "grok", prompt: "p" }, { signal: abort.signal }),
    ).rejects.toThrow("Cancelled");
    expect(calls.map((call) => call.command)).toEqual(["dispatch_agent_stream", "cancel_call"]);
  });
});

// Checked by the type checker, never run: each line must fail to compile, or tsc reports the unused
// directive. The argument keys and result types are the core's own.
export function typedCommandsRefuseWhatTheCoreDoesNotTake(): void {
  // @ts-expect-error a misspelled argument key
  void invokeCommand("vault_key_hint", { providr: "openai" });
  // @ts-expect-error a required argument left out
  void invokeCommand("check_egress", { url: "http://localhost:1" });
  // @ts-expect-error an argument of the wrong type
  void invokeCommand("probe_local_port", { port: "11434", id: "ollama" });
  // @ts-expect-error a command the core does not have
  void invokeCommand("vault_read_key", { provider: "openai" });
  // @ts-expect-error an argument to a command that takes none
  void invokeCommand("clear_telemetry", { all: true });
  void invokeCommand("dispatch_agent_stream", { channel: "grok", prompt: "p" }, {
    onEvent: (event) => {
      // @ts-expect-error a stream's events carry no member of another name
      event.content;
    },
  });
  void invokeCommand("vault_key_hint", { provider: "openai" }).then((hint) => {
    // @ts-expect-error the hint may be null
    hint.length;
  });
}
