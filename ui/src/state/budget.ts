import { isLocalChannel, tokenPriceRates, type ChannelKey } from "./channels";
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

// How a strip and the history word an answer its fuse cut.
export function cutMark(tokens: number): string {
  return `cut at ${compactTokens(tokens)} tokens`;
}
