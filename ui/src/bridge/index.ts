// The command client: the page's only way to reach the core. Command names, argument keys and result
// types come from the core's own table (commands.generated.ts), so a misspelled key does not compile.
import type { CommandName, Commands } from "./commands.generated";

export type { CommandName, Commands } from "./commands.generated";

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

export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type ResultOf<C extends CommandName> = Commands[C]["result"];
// The argument object may be left out when the command needs none of its keys.
export type ArgsParam<C extends CommandName> = {} extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
export type InvokeCommand = <C extends CommandName>(command: C, ...args: ArgsParam<C>) => Promise<ResultOf<C>>;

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
export const invokeCommand: InvokeCommand = async (command, ...[args]) => {
  const bridge = nativeBridge();
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE);
  const argsJson = JSON.stringify(withoutAbsent((args ?? {}) as CommandArgs));
  const answer = JSON.parse(await bridge.invoke(command, argsJson)) as Answer;
  if ("error" in answer) throw new Error(answer.error);
  return answer.ok as ResultOf<typeof command>;
};
