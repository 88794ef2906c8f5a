// A tiny store over immutable state. Every change is a pure function applied to the latest state at
// the moment it lands, so answers that arrive out of order each update the state current then, and
// never overwrite each other with stale copies. `settle` runs after every change (the fuses hang on
// it). After `close` every change is dropped, so late answers apply nothing.

export type Listener<S> = (state: S) => void;

export interface Store<S> {
  getState(): S;
  update(change: (state: S) => S): void;
  subscribe(listener: Listener<S>): () => void;
  close(): void;
  isClosed(): boolean;
}

export function createStore<S>(initial: S, settle: (state: S) => S = (state) => state): Store<S> {
  let state = initial;
  let closed = false;
  const listeners = new Set<Listener<S>>();

  return {
    getState: () => state,
    update(change) {
      if (closed) return;
      const next = settle(change(state));
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener(state);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    close() {
      closed = true;
      listeners.clear();
    },
    isClosed: () => closed,
  };
}
