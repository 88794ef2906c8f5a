// The command client: the page's only way to reach the core.
import type { CommandName } from "./commands";

export type { CommandName } from "./commands";

// Installed by the desktop shell before any page script runs. It carries JSON text both ways.
export interface NativeBridge {
  invoke(command: string, argsJson: string): Promise<string>;
}

declare global {
  interface Window {
    __ombrixBridge?: NativeBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "The native command bridge is not available: open the console in the Ombrix app";

export type CommandArgs = Record<string, unknown>;

function nativeBridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ombrixBridge;
}

// True when the page runs inside the desktop shell.
export function hasNativeBridge(): boolean {
  return nativeBridge() !== undefined;
}

// Absent values are left out of the argument object, never sent as null.
export function withoutAbsent(args: CommandArgs): CommandArgs {
  const out: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out;
}

type Answer = { ok: unknown } | { error: string };

// Resolves with the command's JSON result, or rejects with an Error whose message is the core's text.
export async function invokeCommand<T = unknown>(command: CommandName, args: CommandArgs = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE);
  const answer = JSON.parse(await bridge.invoke(command, JSON.stringify(withoutAbsent(args)))) as Answer;
  if ("error" in answer) throw new Error(answer.error);
  return answer.ok as T;
}
