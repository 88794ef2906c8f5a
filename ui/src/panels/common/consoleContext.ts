// The panels reach the console (its state and operations) through this context.
import { createContext, useContext, useRef, useSyncExternalStore } from "react";
import type { Console } from "../../console/console";
import type { ConsoleState } from "../../state/types";

export const ConsoleContext = createContext<Console | null>(null);

export function useConsole(): Console {
  const console = useContext(ConsoleContext);
  if (!console) throw new Error("useConsole needs a ConsoleContext provider");
  return console;
}

export function useConsoleState(): ConsoleState {
  const console = useConsole();
  return useSyncExternalStore(console.subscribe, console.getState);
}

// The part of the state `select` picks; the component renders again only when that part changes
// (by `equal`), so a streaming strip's news every frame does not render the panels that do not show it.
export function useConsoleSelector<T>(select: (state: ConsoleState) => T, equal: (a: T, b: T) => boolean = Object.is): T {
  const console = useConsole();
  const last = useRef<{ state: ConsoleState; select: (state: ConsoleState) => T; value: T } | null>(null);
  const snapshot = (): T => {
    const state = console.getState();
    const before = last.current;
    if (before && before.state === state && before.select === select) return before.value;
    const value = select(state);
    const kept = before && equal(before.value, value) ? before.value : value;
    last.current = { state, select, value: kept };
    return kept;
  };
  return useSyncExternalStore(console.subscribe, snapshot);
}

// Equal when both have the same keys with the same values (Object.is).
export function shallowEqual<T extends object>(a: T, b: T): boolean {
  return shallowEqualBut<T>()(a, b);
}

// Equal as by `shallowEqual`, whatever the values of the `ignored` keys.
export function shallowEqualBut<T extends object>(...ignored: (keyof T)[]): (a: T, b: T) => boolean {
  return (a, b) => {
    if (Object.is(a, b)) return true;
    const keys = Object.keys(a) as (keyof T)[];
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((key) => Object.prototype.hasOwnProperty.call(b, key) && (ignored.includes(key) || Object.is(a[key], b[key])));
  };
}
