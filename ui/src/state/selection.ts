// The channels a task goes to. Until the user picks, the selection follows what can answer now
// (hosted channels with a stored key, local runtimes that were found), so a first SEND is never aimed
// at a channel that must fail. Once the user picks, the pick is kept as made, across pages and
// restarts, and a channel in it that cannot answer is marked rather than dropped.
import { CHANNEL_KEYS, CHANNEL_VAULT_PROVIDERS, CHANNELS, HOSTED_CHANNELS, isChannelKey, isLocalChannel, type ChannelKey, type HostedChannelKey } from "./channels";
import type { ChannelSelection, ConsoleState } from "./types";

export const UNCHOSEN: ChannelSelection = { keys: [], chosen: false };

// Why a channel that takes tasks would still fail at once, as its chip says it.
export type AnswerBlock = "no key" | "not detected" | "offline";

type SelectionFacts = Pick<ConsoleState, "channels" | "keyedChannels" | "gridConnected">;

export function answerBlock(state: SelectionFacts, key: ChannelKey): AnswerBlock | null {
  if (isLocalChannel(key)) return (state.channels[key].localModels?.length ?? 0) > 0 ? null : "not detected";
  if (!state.keyedChannels.includes(key)) return "no key";
  return state.gridConnected ? null : "offline";
}

// Killed or paused by the user (or a fuse): the chip stays in the selection but takes no task. A local
// runtime that was never found is not "killed": its chip stays pressable so it can be unpicked.
export function isHeld(state: SelectionFacts, key: ChannelKey): boolean {
  const channel = state.channels[key];
  if (channel.paused) return true;
  return !channel.active && answerBlock(state, key) !== "not detected";
}

export function takesTask(state: SelectionFacts, key: ChannelKey): boolean {
  const channel = state.channels[key];
  return channel.active && !channel.paused;
}

export function canAnswer(state: SelectionFacts, key: ChannelKey): boolean {
  return takesTask(state, key) && answerBlock(state, key) === null;
}

function inTableOrder(keys: Iterable<ChannelKey>): ChannelKey[] {
  const wanted = new Set(keys);
  return CHANNEL_KEYS.filter((key) => wanted.has(key));
}

// The selection as the composer shows it, in the deck's order.
export function selectedChannels(state: SelectionFacts & Pick<ConsoleState, "selection">): ChannelKey[] {
  if (!state.selection.chosen) return CHANNEL_KEYS.filter((key) => canAnswer(state, key));
  return inTableOrder(state.selection.keys);
}

// Where SEND goes: every selected channel that takes tasks, a marked one too (it fails with its reason).
export function sendTargets(state: SelectionFacts & Pick<ConsoleState, "selection">): ChannelKey[] {
  return selectedChannels(state).filter((key) => takesTask(state, key));
}

export function withSelection(state: ConsoleState, keys: Iterable<ChannelKey>): ConsoleState {
  const next = inTableOrder(keys);
  const { selection } = state;
  if (selection.chosen && next.length === selection.keys.length && next.every((key, index) => key === selection.keys[index])) return state;
  return { ...state, selection: { keys: next, chosen: true } };
}

// A click on a chip picks from what is shown: the first click on an unchosen selection starts from it.
export function toggledSelection(state: ConsoleState, key: ChannelKey): ConsoleState {
  const shown = selectedChannels(state);
  return withSelection(state, shown.includes(key) ? shown.filter((item) => item !== key) : [...shown, key]);
}

// A detection pass that finds a runtime while nothing picked can answer selects the runtimes it
// found, in place of the pick: a selection that can only fail is worth less than a first answer. Only a
// runtime found now counts, so one the user unpicked is not forced back at every pass.
export function withFoundRuntimesSelected(before: ConsoleState, after: ConsoleState): ConsoleState {
  if (!after.selection.chosen) return after;
  if (selectedChannels(after).some((key) => canAnswer(after, key))) return after;
  const found = CHANNEL_KEYS.filter((key) => isLocalChannel(key) && canAnswer(after, key) && !canAnswer(before, key));
  return found.length === 0 ? after : withSelection(after, found);
}

export function withKeyedChannels(state: ConsoleState, keyed: readonly HostedChannelKey[]): ConsoleState {
  const next = HOSTED_CHANNELS.filter((key) => keyed.includes(key));
  const same = next.length === state.keyedChannels.length && next.every((key, index) => key === state.keyedChannels[index]);
  return same ? state : { ...state, keyedChannels: next };
}

// The hosted channels whose provider has a key hint: the frame's map of hints, read the strips' way.
export function keyedChannelsOf(hints: Readonly<Record<string, string>>): HostedChannelKey[] {
  return HOSTED_CHANNELS.filter((key) => hints[CHANNEL_VAULT_PROVIDERS[key]] !== undefined);
}

// A stored list as a pick: unknown names are dropped, and an empty pick is no pick.
export function storedSelection(keys: readonly string[] | undefined): ChannelSelection {
  const known = inTableOrder((keys ?? []).filter(isChannelKey));
  return known.length === 0 ? UNCHOSEN : { keys: known, chosen: true };
}

function whyNot(state: SelectionFacts, key: ChannelKey): string {
  const label = CHANNELS[key].label;
  const channel = state.channels[key];
  const block = answerBlock(state, key);
  if (block === "not detected") return `${label} was not detected`;
  if (!channel.active) return `${label} is killed`;
  if (channel.paused) return `${label} is paused`;
  if (block === "no key") return `${label} has no key`;
  return `${label} is offline (Sovereign mode)`;
}

// Why SEND cannot go, or null when at least one selected channel can answer.
export function sendBlockReason(state: SelectionFacts & Pick<ConsoleState, "selection">): string | null {
  const selected = selectedChannels(state);
  if (selected.length === 0) return "Pick a channel";
  if (selected.some((key) => canAnswer(state, key))) return null;
  return `No selected channel can answer: ${selected.map((key) => whyNot(state, key)).join(", ")}.`;
}
