// The panels reach the console (its state and operations) through this context.
import { createContext, useContext, useSyncExternalStore } from "react";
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
