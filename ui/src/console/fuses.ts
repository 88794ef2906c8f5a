// The token circuit breaker: each channel's own fuse and the global stop-loss above them. Runs after
// every change of the console state (see the store's settle step), and is a no-op when nothing trips.
import { channelBudget, sessionSpend } from "../state/budget";
import type { FuseCut } from "../state/failure";
import type { ChannelKey } from "../state/channels";
import { CHANNEL_KEYS } from "../state/channels";
import type { ChannelMap, ChannelState, ConsoleState } from "../state/types";

export function isBlown(channel: Pick<ChannelState, "stopLossBlown" | "globalBlown">): boolean {
  return channel.stopLossBlown || channel.globalBlown;
}

export function anyChannelBlown(channels: ChannelMap): boolean {
  return CHANNEL_KEYS.some((key) => isBlown(channels[key]));
}

// The global cap tripped on some channel (its own cap marks `stopLossBlown` instead): what the
// deck-wide STOP-LOSS banner is for.
export function globalCapTripped(channels: ChannelMap): boolean {
  return CHANNEL_KEYS.some((key) => channels[key].globalBlown);
}

export function globalFuseTrips(state: Pick<ConsoleState, "channels" | "stopLossCap">): boolean {
  return state.stopLossCap > 0 && sessionSpend(state.channels) >= state.stopLossCap;
}

// Each fuse trips a channel once: a channel already marked by a fuse is not paused again by it, so a
// user who resumes a tripped channel keeps it running until the fuse is reset. Inactive channels never
// trip; the global fuse pauses local channels too, although they add nothing to the spend.
export function evaluateFuses(state: ConsoleState): ConsoleState {
  const globalTrips = globalFuseTrips(state);
  let channels: Record<string, ChannelState> | undefined;
  for (const key of CHANNEL_KEYS) {
    const before = state.channels[key];
    let channel = before;
    if (channel.active && !channel.stopLossBlown && channel.agentCap > 0) {
      const { used, limit } = channelBudget(key, channel);
      if (used >= limit) channel = { ...channel, paused: true, stopLossBlown: true };
    }
    if (channel.active && !channel.globalBlown && globalTrips) {
      channel = { ...channel, paused: true, globalBlown: true };
    }
    if (channel !== before) {
      channels ??= { ...state.channels };
      channels[key] = channel;
    }
  }
  if (!channels) return state;
  const next = channels as ChannelMap;
  return { ...state, channels: next, anyBlown: anyChannelBlown(next) };
}

// The fuse that would trip on `key` (its own cap before the global one) if the tokens streams have
// received but not yet added (`uncharged`, by channel) were added, among those not tripped on it yet:
// a streaming answer is cut at the token that reaches the cap, instead of running on until it ends,
// and says which cap cut it. The global cap counts every channel's uncharged tokens.
export function fuseTripsWith(state: ConsoleState, key: ChannelKey, uncharged: Readonly<Partial<Record<ChannelKey, number>>>): FuseCut | undefined {
  const before = state.channels[key];
  if (!before.active || (uncharged[key] ?? 0) <= 0) return undefined;
  const channels = { ...state.channels } as Record<ChannelKey, ChannelState>;
  for (const [other, tokens] of Object.entries(uncharged) as [ChannelKey, number][]) {
    if (tokens > 0) channels[other] = { ...channels[other], tokens: channels[other].tokens + tokens };
  }
  const channel = channels[key];
  if (!channel.stopLossBlown && channel.agentCap > 0) {
    const { used, limit } = channelBudget(key, channel);
    if (used >= limit) return { fuse: "channel", channel: key, cap: channel.agentCap };
  }
  return !channel.globalBlown && globalFuseTrips({ ...state, channels }) ? { fuse: "global", cap: state.stopLossCap } : undefined;
}
