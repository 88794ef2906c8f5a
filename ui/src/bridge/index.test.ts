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
  void invokeCommand("vault_key_hint", { provider: "openai" }).then((hint) => {
    // @ts-expect-error the hint may be null
    hint.length;
  });
}
