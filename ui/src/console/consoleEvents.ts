// The console's own telemetry events, as the fields `logConsoleEvent` completes.
import { CHANNEL_KEYS, tokenPriceRates, type ChannelKey } from "../state/channels";
import type { ChannelMap, ConsoleEventFields, ConsoleState } from "../state/types";
import type { ShieldReport } from "../shield";

export const TOKEN_TICK_INTERVAL_MS = 15_000;
export const CONSOLE_WANDB_MODE = "LOCAL";

function baseFields(state: ConsoleState, key: ChannelKey, eventType: string): ConsoleEventFields {
  return {
    session_id: state.consoleSessionId,
    model: key,
    event_type: eventType,
    tokens_consumed: 0,
    cost_usd: 0,
    rft_level: state.rftLevel,
    wandb_mode: CONSOLE_WANDB_MODE,
  };
}

// Carries the finding types and count, never the prompt or the matched phrases.
export function injectionBlockedEvent(state: ConsoleState, key: ChannelKey, report: ShieldReport): ConsoleEventFields {
  return {
    ...baseFields(state, key, "injection_blocked"),
    metadata: {
      threat_types: report.types,
      threat_count: report.threatCount,
      channel: key,
      action_taken: "request_sanitized",
    },
  };
}

export function portBlockedEvent(state: ConsoleState, key: ChannelKey, reason: string): ConsoleEventFields {
  return {
    ...baseFields(state, key, "port_blocked"),
    metadata: { reason, channel: key, action_taken: "request_blocked" },
  };
}

export function tokenTickEvent(state: ConsoleState, key: ChannelKey, growth: number): ConsoleEventFields {
  const channel = state.channels[key];
  const price = tokenPriceRates[key];
  return {
    ...baseFields(state, key, "token_tick"),
    tokens_consumed: growth,
    cost_usd: growth * price,
    metadata: {
      token_rate_per_1k: price,
      running_total_tokens: channel.tokens,
      per_agent_cap_usd: channel.agentCap,
      channel_active: channel.active,
      channel_paused: channel.paused,
      is_local: channel.isLocal,
    },
  };
}

export interface TokenTick {
  key: ChannelKey;
  growth: number;
}

// Growth since each live channel's last reported count; returns the ticks and the counts to remember.
export function collectTokenTicks(
  channels: ChannelMap,
  reported: Readonly<Partial<Record<ChannelKey, number>>>,
): { ticks: TokenTick[]; reported: Partial<Record<ChannelKey, number>> } {
  const ticks: TokenTick[] = [];
  const remembered = { ...reported };
  for (const key of CHANNEL_KEYS) {
    const channel = channels[key];
    if (!channel.active || channel.paused) continue;
    const growth = channel.tokens - (reported[key] ?? 0);
    if (growth > 0) {
      remembered[key] = channel.tokens;
      ticks.push({ key, growth });
    }
  }
  return { ticks, reported: remembered };
}
