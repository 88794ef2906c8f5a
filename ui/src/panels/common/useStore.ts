import { useSyncExternalStore } from "react";
import type { Store } from "../../state/store";

// Renders from a plain store; the component re-renders on every change.
export function useStoreState<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
