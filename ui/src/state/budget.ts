import { CHANNELS, isLocalChannel, tokenPriceRates, type ChannelKey } from "./channels";
import type { FuseCut } from "./failure";
import type { ChannelMap, ChannelState } from "./types";

export interface ChannelBudget {
  used: number;
  limit: number;
  isLocal: boolean;
}

// Tokens spent since the channel's last fuse reset.
export function spentTokens(channel: Pick<ChannelState, "tokens" | "budgetOffset">): number {
  return channel.tokens - channel.budgetOffset;
}

// Local channels count thousands of tokens; hosted channels count US dollars.
export function channelBudget(key: ChannelKey, channel: Pick<ChannelState, "tokens" | "budgetOffset" | "agentCap">): ChannelBudget {
  const spent = spentTokens(channel);
  if (isLocalChannel(key)) return { used: spent, limit: channel.agentCap * 1000, isLocal: true };
  return { used: spent * tokenPriceRates[key], limit: channel.agentCap, isLocal: false };
}

// The hosted spend since each channel's last reset, in US dollars.
export function sessionSpend(channels: ChannelMap): number {
  let spend = 0;
  for (const [key, channel] of Object.entries(channels) as [ChannelKey, ChannelState][]) {
    spend += spentTokens(channel) * tokenPriceRates[key];
  }
  return spend;
}

// Everything the channels ever spent, resets ignored.
export function lifetimeSpend(channels: ChannelMap): number {
  let spend = 0;
  for (const [key, channel] of Object.entries(channels) as [ChannelKey, ChannelState][]) {
    spend += channel.tokens * tokenPriceRates[key];
  }
  return spend;
}

// The short count: 999 stays, 1000 becomes "1.0k", 1500 "1.5k".
export function compactTokens(tokens: number): string {
  return tokens > 999 ? `${(tokens / 1000).toFixed(1)}k` : String(tokens);
}

// A cap as a sentence shows it: thousands of tokens for a local channel ("1.0k tokens"), dollars with
// cents otherwise ("$50.00").
export function capText(cap: number, local: boolean): string {
  return local ? `${compactTokens(cap * 1000)} tokens` : `$${cap.toFixed(2)}`;
}

// "CH_04" of "CH_04 // OLLAMA".
function channelNumber(key: ChannelKey): string {
  return CHANNELS[key].short.split(" // ")[0];
}

// How a strip, the compare view and the history word an answer its fuse cut.
export function cutMark(cut: FuseCut): string {
  if (cut.fuse === "global") return `Cut by the global cap (${capText(cut.cap, false)})`;
  return `Cut by ${channelNumber(cut.channel)}'s cap (${capText(cut.cap, isLocalChannel(cut.channel))})`;
}
