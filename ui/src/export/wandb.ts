// The W&B export: turns growth of the channels' token counts into usage records while the mode is
// LOCAL or LIVE, files them every five seconds, and in LIVE mode streams them while connected.
import { CHANNEL_KEYS, tokenPriceRates, type ChannelKey } from "../state/channels";
import type { ConsoleDeps, TimerId } from "../surroundings/deps";
import { makeEventId } from "../state/eventFiling";
import type { ChannelMap, TelemetryEvent } from "../state/types";

export type WandbMode = 0 | 1 | 2;

export const WANDB_FLUSH_INTERVAL_MS = 5000;

export interface UsageRecord {
  model: ChannelKey;
  tokens_consumed: number;
  cost_usd: number;
  rft_level: number;
  event_type: "token_tick";
}

export interface WandbExportInput {
  channels: ChannelMap;
  mode: WandbMode;
  rftLevel: number;
  connected: boolean;
  // Anything that changes with the account session; a change restarts the flush timer.
  sessionKey?: unknown;
}

export type Baseline = Partial<Record<ChannelKey, number>>;

// "sess_{start ms}_{base-36 digits of a random fraction}".
export function makeExportSessionId(startMs: number, random: () => number): string {
  return `sess_${startMs}_${random().toString(36).slice(2)}`;
}

export function takeBaseline(channels: ChannelMap): Baseline {
  const baseline: Baseline = {};
  for (const key of CHANNEL_KEYS) baseline[key] = channels[key].tokens;
  return baseline;
}

// Growth of every channel over its baseline, in table order; the baseline follows the queued growth.
export function collectUsage(
  channels: ChannelMap,
  baseline: Baseline,
  rftLevel: number,
): { records: UsageRecord[]; baseline: Baseline } {
  const records: UsageRecord[] = [];
  const moved = { ...baseline };
  for (const key of CHANNEL_KEYS) {
    const tokens = channels[key].tokens;
    const growth = tokens - (baseline[key] ?? 0);
    if (growth <= 0) continue;
    records.push({
      model: key,
      tokens_consumed: growth,
      cost_usd: growth * tokenPriceRates[key],
      rft_level: rftLevel,
      event_type: "token_tick",
    });
    moved[key] = tokens;
  }
  return { records, baseline: moved };
}

export function wandbModeLabel(mode: WandbMode): string {
  return mode === 2 ? "LIVE" : "LOCAL";
}

export interface WandbExport {
  update(input: WandbExportInput): void;
  // Records waiting for the next flush.
  pending(): readonly UsageRecord[];
  readonly sessionId: string;
  close(): void;
}

const ignore = (): void => undefined;

export function createWandbExport(deps: Pick<ConsoleDeps, "bridge" | "clock" | "random">): WandbExport {
  const { bridge, clock, random } = deps;
  const sessionId = makeExportSessionId(clock.now(), random);
  let baseline: Baseline | undefined;
  let queue: UsageRecord[] = [];
  let last: WandbExportInput | undefined;
  let timer: TimerId | undefined;
  let closed = false;

  function queueGrowth(input: WandbExportInput): void {
    if (input.mode === 0) {
      baseline = undefined;
      return;
    }
    if (baseline === undefined) {
      baseline = takeBaseline(input.channels);
      return;
    }
    const usage = collectUsage(input.channels, baseline, input.rftLevel);
    baseline = usage.baseline;
    queue.push(...usage.records);
  }

  function complete(record: UsageRecord, mode: WandbMode): TelemetryEvent {
    const now = clock.now();
    return {
      id: makeEventId(now, random),
      created_at: new Date(now).toISOString(),
      session_id: sessionId,
      model: record.model,
      event_type: record.event_type,
      tokens_consumed: record.tokens_consumed,
      cost_usd: record.cost_usd,
      rft_level: record.rft_level,
      wandb_mode: wandbModeLabel(mode),
    };
  }

  function flush(): void {
    const input = last;
    if (closed || !input || input.mode === 0 || queue.length === 0) return;
    const events = queue.map((record) => complete(record, input.mode));
    queue = [];
    if (!bridge.available()) return;
    bridge.invoke("append_telemetry", { events }).catch(ignore);
    if (input.mode === 2 && input.connected) bridge.invoke("stream_to_wandb", { events, sessionId }).catch(ignore);
  }

  function restartFlush(mode: WandbMode): void {
    if (timer !== undefined) clock.clearInterval(timer);
    timer = mode === 0 ? undefined : clock.setInterval(flush, WANDB_FLUSH_INTERVAL_MS);
  }

  return {
    sessionId,
    pending: () => queue,
    update(input) {
      if (closed) return;
      const before = last;
      last = input;
      if (!before || before.channels !== input.channels || before.mode !== input.mode || before.rftLevel !== input.rftLevel) {
        queueGrowth(input);
      }
      if (
        !before ||
        before.mode !== input.mode ||
        before.rftLevel !== input.rftLevel ||
        before.connected !== input.connected ||
        before.sessionKey !== input.sessionKey
      ) {
        restartFlush(input.mode);
      }
    },
    close() {
      closed = true;
      if (timer !== undefined) clock.clearInterval(timer);
      timer = undefined;
    },
  };
}
