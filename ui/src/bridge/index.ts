// The command client: the page's only way to reach the core. Command names, argument keys and result
// types come from the core's own table (commands.generated.ts), so a misspelled key does not compile.
import type { CommandName, Commands } from "./commands.generated";

export type { CommandName, Commands } from "./commands.generated";

// Installed by the desktop shell before any page script runs. It carries JSON text both ways. The
// answer's `callId` names the call for cancel_call; onEvent hears the call's events (each a parsed JSON
// value) until the answer comes.
export interface NativeBridge {
  invoke(command: string, argsJson: string, onEvent?: (event: unknown) => void): Promise<string> & { callId?: number };
  // True when the window is drawn on the CPU, without a GPU.
  rendersInSoftware?: boolean;
  // Hears each summons of the toolbar by the shell (global hotkey, another start, the tray); answers
  // a function that stops listening.
  onSummoned?(listener: () => void): () => void;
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
export type EventOf<C extends CommandName> = Commands[C]["event"];

// How a caller follows a call while it runs (streaming commands report events; the others none).
export interface InvokeOptions<C extends CommandName> {
  // Each progress event of the call, in order, all before the promise settles.
  onEvent?: (event: EventOf<C>) => void;
  // Aborting cancels the call in the core (cancel_call with its id): a stream stops at once, its
  // connection closes, and the promise rejects with the core's "Cancelled".
  signal?: AbortSignal;
}

// The argument object may be left out when the command needs none of its keys.
export type ArgsParam<C extends CommandName> = {} extends ArgsOf<C>
  ? [args?: ArgsOf<C>, options?: InvokeOptions<C>]
  : [args: ArgsOf<C>, options?: InvokeOptions<C>];
export type InvokeCommand = <C extends CommandName>(command: C, ...args: ArgsParam<C>) => Promise<ResultOf<C>>;

function nativeBridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ombrixBridge;
}

// True when the page runs inside the desktop shell.
export function hasNativeBridge(): boolean {
  return nativeBridge() !== undefined;
}

// True when the shell draws the window on the CPU.
export function rendersInSoftware(): boolean {
  return nativeBridge()?.rendersInSoftware === true;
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
export const invokeCommand: InvokeCommand = async (command, ...[args, options]) => {
  const bridge = nativeBridge();
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE);
  const argsJson = JSON.stringify(withoutAbsent((args ?? {}) as CommandArgs));
  const onEvent = options?.onEvent;
  const pending = bridge.invoke(command, argsJson, onEvent ? (event) => onEvent(event as EventOf<typeof command>) : undefined);
  const signal = options?.signal;
  const callId = pending.callId;
  const cancel = () => {
    if (callId !== undefined) void bridge.invoke("cancel_call", JSON.stringify({ id: callId }));
  };
  if (signal?.aborted) cancel();
  else signal?.addEventListener("abort", cancel, { once: true });
  try {
    const answer = JSON.parse(await pending) as Answer;
    if ("error" in answer) throw new Error(answer.error);
    return answer.ok as ResultOf<typeof command>;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
};
