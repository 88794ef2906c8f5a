// What the screens derive from the console state. Pure functions, so the strips, the toolbar and the
// deck agree on every rule.
import { isSoloSuspended } from "../../console/controls";
import { isBlown } from "../../console/fuses";
import { CHANNEL_KEYS, CHANNEL_VAULT_PROVIDERS, isLocalChannel, tokenPriceRates, type ChannelKey } from "../../state/channels";
import type { ChannelMap, ChannelState } from "../../state/types";

// Provider to masked hint, in the order the hints were loaded.
export type KeyHintMap = Readonly<Record<string, string>>;

export interface StripFacts {
  blown: boolean;
  offline: boolean;
  soloSuspended: boolean;
  ready: boolean;
  running: boolean;
}

export function stripFacts(channels: ChannelMap, key: ChannelKey, gridConnected: boolean, hints: KeyHintMap): StripFacts {
  const channel = channels[key];
  const blown = isBlown(channel);
  const offline = !gridConnected && !isLocalChannel(key) && channel.active;
  const soloSuspended = isSoloSuspended(channels, key);
  const ready = isLocalChannel(key)
    ? (channel.localModels?.length ?? 0) > 0
    : hints[CHANNEL_VAULT_PROVIDERS[key]] !== undefined;
  const running = channel.active && ready && !channel.paused && !soloSuspended && !blown && !offline;
  return { blown, offline, soloSuspended, ready, running };
}

// How a channel's last turn stands, as the strip, its frame and the bar's chip show it. "failed" and
// "cut" hold until the next SEND or RETRY of the channel (both clear the failure and the cut).
export type ChannelHealth = "idle" | "answering" | "done" | "failed" | "cut";

export function channelHealth(channel: Pick<ChannelState, "awaiting" | "failure" | "cutAt" | "lastResponse">): ChannelHealth {
  if (channel.awaiting) return "answering";
  // A call the user stopped (KILL, or a later SEND) did not fail: the channel simply has no answer.
  if (channel.failure) return channel.failure.kind === "cancelled" ? "idle" : "failed";
  if (channel.cutAt !== undefined) return "cut";
  return channel.lastResponse === undefined ? "idle" : "done";
}

export const METER_SEGMENTS = 14;
const RUNNING_LEVEL = 80;

// 11 of 14 while running, none otherwise.
export function litSegments(running: boolean): number {
  const level = running ? RUNNING_LEVEL : 0;
  return Math.round((level / 100) * METER_SEGMENTS);
}

export type SegmentTone = "rose" | "amber" | "emerald" | "cyan";

// By index from the bottom: the top three warn in rose, the three below in amber.
export function segmentTone(index: number, hue: string): SegmentTone {
  if (index >= 11) return "rose";
  if (index >= 8) return "amber";
  return hue === "emerald" || hue === "cyan" ? hue : "amber";
}

export interface SpendFigures {
  budgetWindow: number;
  lifetime: number;
  // Percent of the global cap, 0..100; 0 while the cap is 0.
  barFill: number;
}

export function spendFigures(channels: ChannelMap, stopLossCap: number): SpendFigures {
  let budgetWindow = 0;
  let lifetime = 0;
  for (const key of CHANNEL_KEYS) {
    const channel = channels[key];
    budgetWindow += (channel.tokens - channel.budgetOffset) * tokenPriceRates[key];
    lifetime += channel.tokens * tokenPriceRates[key];
  }
  const barFill = stopLossCap > 0 ? Math.min(100, (budgetWindow / stopLossCap) * 100) : 0;
  return { budgetWindow, lifetime, barFill };
}

export { compactTokens } from "../../state/budget";

export function groupedTokens(tokens: number): string {
  return tokens.toLocaleString("en-US");
}

const BULLETS = "\u2022".repeat(8);

// Hints are already masked by the core; the deck masks them once more.
export function maskHint(hint: string): string {
  return hint.length <= 8 ? BULLETS : `${hint.slice(0, 4)}${BULLETS}${hint.slice(-4)}`;
}

export function capLabel(cap: number, local: boolean): string {
  if (cap === 0) return "OFF";
  return local ? `${cap}k tok` : `$${cap}`;
}

export function pluralS(count: number): string {
  return count > 1 ? "s" : "";
}
