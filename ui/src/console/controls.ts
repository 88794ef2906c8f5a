// The channel controls and the per-send bookkeeping, as pure changes of the console state. The
// console applies each one to the latest state; the fuses settle after every one of them.
import { CHANNEL_KEYS, type ChannelKey } from "../state/channels";
import type { Failure, FuseCut } from "../state/failure";
import type { ChannelMap, ChannelState, ConsoleState, HistoryEntry } from "../state/types";
import { anyChannelBlown } from "./fuses";
import { clampRftLevel } from "./rft";

export const HISTORY_LIMIT = 5;

type ChannelChange = (channel: ChannelState) => ChannelState;

export function changeChannel(state: ConsoleState, key: ChannelKey, change: ChannelChange): ConsoleState {
  const before = state.channels[key];
  const after = change(before);
  if (after === before) return state;
  return { ...state, channels: { ...state.channels, [key]: after } };
}

export function changeEveryChannel(state: ConsoleState, change: (channel: ChannelState, key: ChannelKey) => ChannelState): ConsoleState {
  const channels = Object.fromEntries(CHANNEL_KEYS.map((key) => [key, change(state.channels[key], key)])) as ChannelMap;
  return { ...state, channels };
}

function flipWhenActive(flag: "paused" | "muted" | "soloed"): ChannelChange {
  return (channel) => (channel.active ? { ...channel, [flag]: !channel[flag] } : channel);
}

export const togglePause = (state: ConsoleState, key: ChannelKey): ConsoleState =>
  changeChannel(state, key, flipWhenActive("paused"));

export const toggleMute = (state: ConsoleState, key: ChannelKey): ConsoleState =>
  changeChannel(state, key, flipWhenActive("muted"));

export const toggleSolo = (state: ConsoleState, key: ChannelKey): ConsoleState =>
  changeChannel(state, key, flipWhenActive("soloed"));

const killed: ChannelChange = (channel) => ({ ...channel, active: false, paused: false, muted: false, soloed: false });

// Tokens, caps, history and fuse marks stay.
export const killModel = (state: ConsoleState, key: ChannelKey): ConsoleState => changeChannel(state, key, killed);

// Fuse marks stay on the channels, but the banner goes.
export function killAll(state: ConsoleState): ConsoleState {
  return { ...changeEveryChannel(state, killed), anyBlown: false };
}

export const reviveModel = (state: ConsoleState, key: ChannelKey): ConsoleState =>
  changeChannel(state, key, (channel) => ({ ...channel, active: true, paused: false }));

export const setAgentCap = (state: ConsoleState, key: ChannelKey, cap: number): ConsoleState =>
  changeChannel(state, key, (channel) => ({ ...channel, agentCap: cap }));

export const setStopLossCap = (state: ConsoleState, cap: number): ConsoleState => ({ ...state, stopLossCap: cap });

const reset: ChannelChange = (channel) => ({
  ...channel,
  stopLossBlown: false,
  globalBlown: false,
  paused: false,
  budgetOffset: channel.tokens,
});

// One channel, or every channel when no key is given (which also resumes channels the user paused).
// The fuses run again afterwards: a global spend that still reaches the cap trips the channel at once.
export function resetStopLoss(state: ConsoleState, key?: ChannelKey): ConsoleState {
  if (key === undefined) return { ...changeEveryChannel(state, reset), anyBlown: false };
  const next = changeChannel(state, key, reset);
  return { ...next, anyBlown: anyChannelBlown(next.channels) };
}

export function setRftLevel(state: ConsoleState, level: number): ConsoleState {
  const clamped = clampRftLevel(level);
  if (clamped === undefined || clamped === state.rftLevel) return state;
  return { ...state, rftLevel: clamped };
}

// Screen cleanup only: tokens are not refunded and nothing is sent.
export function undoChannel(state: ConsoleState, key: ChannelKey): ConsoleState {
  return changeChannel(state, key, (channel) => {
    if (channel.history.length === 0) return channel;
    const history = channel.history.slice(0, -1);
    const last = history[history.length - 1];
    return { ...channel, history, lastPrompt: last?.prompt, lastResponse: last?.response, failure: last?.failure };
  });
}

export function setGridConnected(state: ConsoleState, connected: boolean): ConsoleState {
  return state.gridConnected === connected ? state : { ...state, gridConnected: connected };
}

// Each target's counter grows by the report's findings; every target shows the cleaned prompt and waits.
export function beginSend(state: ConsoleState, targets: readonly ChannelKey[], prompt: string, threatCount: number): ConsoleState {
  let next = state;
  for (const key of targets) {
    next = changeChannel(next, key, (channel) => ({
      ...channel,
      injectionsBlocked: channel.injectionsBlocked + threatCount,
      lastPrompt: prompt,
      lastResponse: undefined,
      failure: undefined,
      awaiting: true,
      firstTokenMs: undefined,
      tokensPerSecond: undefined,
      cutAt: undefined,
      cutBy: undefined,
      textDropped: undefined,
    }));
  }
  return next;
}

function withTurn(history: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [...history, entry].slice(-HISTORY_LIMIT);
}

export function completeSend(state: ConsoleState, key: ChannelKey, prompt: string, text: string, totalTokens: number): ConsoleState {
  return changeChannel(state, key, (channel) => ({
    ...channel,
    tokens: channel.tokens + totalTokens,
    lastResponse: text,
    failure: undefined,
    awaiting: false,
    history: withTurn(channel.history, { prompt, response: text }),
  }));
}

export interface StreamFigures {
  firstTokenMs?: number;
  tokensPerSecond?: number;
  cutAt?: number;
  cutBy?: FuseCut;
  textDropped?: boolean;
}

// A stream's progress: the tokens received since the last step are charged at once (the fuses see
// them), and the text so far is shown while the channel still waits, unless a later send owns the strip.
export function streamProgress(
  state: ConsoleState,
  key: ChannelKey,
  text: string | undefined,
  addedTokens: number,
  figures: StreamFigures | undefined,
): ConsoleState {
  return changeChannel(state, key, (channel) => ({
    ...channel,
    tokens: channel.tokens + addedTokens,
    ...(text !== undefined && channel.awaiting ? { lastResponse: text, ...figures } : {}),
  }));
}

export function setStreamFigures(state: ConsoleState, key: ChannelKey, figures: StreamFigures): ConsoleState {
  return changeChannel(state, key, (channel) => ({ ...channel, ...figures }));
}

// A port director refusal counts on the strip.
export function failSend(state: ConsoleState, key: ChannelKey, prompt: string, failure: Failure): ConsoleState {
  return changeChannel(state, key, (channel) => ({
    ...channel,
    portsBlocked: channel.portsBlocked + (failure.kind === "blocked" ? 1 : 0),
    lastResponse: undefined,
    failure,
    awaiting: false,
    history: withTurn(channel.history, { prompt, failure }),
  }));
}

export function setIdentity(state: ConsoleState, key: ChannelKey, publicKey: string, privateKey: string): ConsoleState {
  return changeChannel(state, key, (channel) => ({ ...channel, publicKey, privateKey }));
}

// Shown on the strips only: a solo-suspended channel still receives work.
export function isSoloSuspended(channels: ChannelMap, key: ChannelKey): boolean {
  const channel = channels[key];
  return channel.active && !channel.soloed && CHANNEL_KEYS.some((other) => channels[other].active && channels[other].soloed);
}

// The channels that flash "VALIDATING" during a pulse.
export function validatingNow(channels: ChannelMap): ChannelKey[] {
  return CHANNEL_KEYS.filter((key) => {
    const channel = channels[key];
    return channel.active && !channel.paused && !channel.muted;
  });
}

export function setValidating(state: ConsoleState, keys: readonly ChannelKey[]): ConsoleState {
  const same = keys.length === state.validatingChannels.length && keys.every((k, i) => state.validatingChannels[i] === k);
  return same ? state : { ...state, validatingChannels: keys };
}
