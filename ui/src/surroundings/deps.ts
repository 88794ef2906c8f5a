// What the console needs from its surroundings. Everything that touches time, randomness, storage or
// the core comes in here, so tests can hold each of them.
import { hasNativeBridge, invokeCommand, type InvokeCommand } from "../bridge";
import { PAGE_FRAME_MS } from "../bridge/commands.generated";
import { durableKeys, durableStorage } from "../bridge/durableStorage";

export interface CommandBridge {
  available(): boolean;
  invoke: InvokeCommand;
}

// The part of the page's local storage the console uses; either call may throw.
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export type TimerId = unknown;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
  setInterval(run: () => void, ms: number): TimerId;
  clearInterval(id: TimerId): void;
  // Runs once before the next paint; without it the console waits a 60 Hz frame on the clock.
  requestFrame?(run: () => void): TimerId;
  cancelFrame?(id: TimerId): void;
}

export const FRAME_MS = PAGE_FRAME_MS;

export interface ConsoleDeps {
  bridge: CommandBridge;
  storage: KeyValueStorage;
  clock: Clock;
  // Uniform in [0, 1), like Math.random.
  random(): number;
  randomUUID(): string;
}

export const nativeBridge: CommandBridge = {
  available: hasNativeBridge,
  invoke: invokeCommand,
};

// Looks the timer functions up at each call, so a test that swaps the globals' timers is followed.
export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
  requestFrame: (run) =>
    typeof globalThis.requestAnimationFrame === "function"
      ? { frame: globalThis.requestAnimationFrame(() => run()) }
      : { timer: globalThis.setTimeout(run, FRAME_MS) },
  cancelFrame: (id) => {
    const handle = id as { frame?: number; timer?: ReturnType<typeof setTimeout> };
    if (handle.frame !== undefined) globalThis.cancelAnimationFrame(handle.frame);
    if (handle.timer !== undefined) globalThis.clearTimeout(handle.timer);
  },
};

// Stands in when the page has no local storage (or it is denied): nothing is kept.
const noStorage: KeyValueStorage = {
  getItem: () => null,
  setItem: () => undefined,
};

function pageStorage(): KeyValueStorage {
  try {
    const local = globalThis.localStorage;
    // The console never writes the account session, so the keys are the same for either account service.
    return local ? durableStorage(local, durableKeys(true)) : noStorage;
  } catch {
    return noStorage;
  }
}

export function browserDeps(): ConsoleDeps {
  return {
    bridge: nativeBridge,
    storage: pageStorage(),
    clock: systemClock,
    random: Math.random,
    randomUUID: () => globalThis.crypto.randomUUID(),
  };
}
