// The channel selection as a part of the console, so it outlives the composer (page changes,
// minimize) and a restart: the user's pick is read at start and written at every change of it,
// whichever operation or detection pass made the change.
import type { HostedChannelKey, ChannelKey } from "../state/channels";
import { storedSelection, toggledSelection, withKeyedChannels, withSelection } from "../state/selection";
import { readSelectedChannels, writeSelectedChannels } from "../state/settings";
import type { ConsoleContext } from "./context";

export interface Selecting {
  toggleSelected(key: ChannelKey): void;
  // Replaces the pick (SEND AGAIN puts a run's channels back).
  selectChannels(keys: readonly ChannelKey[]): void;
  // The hosted channels with a stored key, from the frame's key hints.
  setKeyedChannels(keys: readonly HostedChannelKey[]): void;
}

export function createSelecting(context: ConsoleContext): Selecting {
  const { deps, store, apply, isOpen } = context;
  const { storage } = deps;

  const stored = storedSelection(readSelectedChannels(storage));
  apply((state) => ({ ...state, selection: stored }));

  let kept = store.getState().selection;
  store.subscribe(({ selection }) => {
    if (selection === kept) return;
    kept = selection;
    if (selection.chosen) writeSelectedChannels(storage, selection.keys);
  });

  return {
    toggleSelected(key) {
      if (isOpen()) apply((state) => toggledSelection(state, key));
    },
    selectChannels(keys) {
      if (isOpen() && keys.length > 0) apply((state) => withSelection(state, keys));
    },
    setKeyedChannels(keys) {
      apply((state) => withKeyedChannels(state, keys));
    },
  };
}
