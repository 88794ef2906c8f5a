// What every part of the console shares: its surroundings, its state and its timers. `createConsole`
// makes one and hands it to each part.
import type { ConsoleDeps } from "../surroundings/deps";
import { logConsoleEvent } from "../state/eventFiling";
import type { Store } from "../state/store";
import type { ConsoleEventFields, ConsoleState, TelemetryEvent } from "../state/types";
import type { TimerSet } from "./timerSet";

export interface ConsoleContext {
  deps: ConsoleDeps;
  store: Store<ConsoleState>;
  timers: TimerSet;
  apply(change: (state: ConsoleState) => ConsoleState): void;
  // False once the console closed: later answers apply nothing.
  isOpen(): boolean;
  // Files an event with SIEM forwarding allowed exactly while connected.
  fileEvent(fields: ConsoleEventFields): TelemetryEvent | undefined;
}

export function consoleContext(deps: ConsoleDeps, store: Store<ConsoleState>, timers: TimerSet): ConsoleContext {
  const isOpen = (): boolean => !store.isClosed();
  return {
    deps,
    store,
    timers,
    apply: (change) => store.update(change),
    isOpen,
    fileEvent: (fields) => (isOpen() ? logConsoleEvent(deps, fields, store.getState().gridConnected) : undefined),
  };
}
