import { describe, expect, it } from "vitest";
import { defaultChannels } from "../state/defaults";
import type { CommandBridge } from "../surroundings/deps";
import type { ChannelMap, TelemetryEvent } from "../state/types";
import type { ChannelKey } from "../state/channels";
import { ManualClock } from "../testing/manualClock";
import { createWandbExport, WANDB_FLUSH_INTERVAL_MS, type WandbExportInput, type WandbMode } from "./wandb";

function recordingBridge() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const bridge: CommandBridge = {
    available: () => true,
    invoke: (async (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      return null as never;
    }) as CommandBridge["invoke"],
  };
  const appended = () => calls.filter((c) => c.command === "append_telemetry").map((c) => c.args.events as TelemetryEvent[]);
  const streamed = () => calls.filter((c) => c.command === "stream_to_wandb").map((c) => c.args);
  return { bridge, appended, streamed };
}

function withTokens(channels: ChannelMap, tokens: Partial<Record<ChannelKey, number>>): ChannelMap {
  const next = { ...channels } as Record<ChannelKey, ChannelMap[ChannelKey]>;
  for (const [key, value] of Object.entries(tokens) as [ChannelKey, number][]) next[key] = { ...next[key], tokens: value };
  return next;
}

function setup() {
  const clock = new ManualClock(Date.UTC(2025, 0, 2, 3, 4, 5, 0));
  const recorder = recordingBridge();
  const wandb = createWandbExport({ bridge: recorder.bridge, clock, random: () => 0.5 });
  let input: WandbExportInput = { channels: defaultChannels(), mode: 0, rftLevel: 3, connected: true };
  const change = (patch: Partial<WandbExportInput>) => {
    input = { ...input, ...patch };
    wandb.update(input);
  };
  const spend = (tokens: Partial<Record<ChannelKey, number>>) => change({ channels: withTokens(input.channels, tokens) });
  const mode = (m: WandbMode) => change({ mode: m });
  change({});
  return { clock, wandb, change, spend, mode, ...recorder };
}

describe("W&B export", () => {
  it("counts only growth after leaving OFF, and files it at the next 5 s flush with the export session", () => {
    const t = setup();
    t.spend({ grok: 500 });
    t.mode(1);
    t.clock.advance(WANDB_FLUSH_INTERVAL_MS);
    expect(t.appended()).toEqual([]);

    t.spend({ grok: 700, claude: 100 });
    t.clock.advance(WANDB_FLUSH_INTERVAL_MS - 1);
    expect(t.appended()).toEqual([]);
    t.clock.advance(1);
    const [events] = t.appended();
    expect(events.map((e) => [e.model, e.tokens_consumed, e.cost_usd, e.wandb_mode, e.rft_level, e.event_type])).toEqual([
      ["grok", 200, 200 * 0.000002, "LOCAL", 3, "token_tick"],
      ["claude", 100, 100 * 0.000003, "LOCAL", 3, "token_tick"],
    ]);
    expect(events[0].session_id).toBe(t.wandb.sessionId);
    expect(t.wandb.sessionId).toMatch(/^sess_1735787045000_[0-9a-z]+$/);
    expect(events[0].id).toMatch(/^evt_\d+_[0-9a-z]{1,8}$/);
    expect(events[0]).not.toHaveProperty("metadata");
    expect(t.streamed()).toEqual([]);
  });

  it("streams LIVE batches only while connected; Sovereign still files them as LIVE", () => {
    const t = setup();
    t.mode(2);
    t.change({ connected: false });
    t.spend({ dream: 10 });
    t.clock.advance(WANDB_FLUSH_INTERVAL_MS);
    expect(t.appended()[0].map((e) => e.wandb_mode)).toEqual(["LIVE"]);
    expect(t.streamed()).toEqual([]);

    t.change({ connected: true });
    t.spend({ dream: 15 });
    t.clock.advance(WANDB_FLUSH_INTERVAL_MS);
    expect(t.streamed()).toEqual([{ events: t.appended()[1], sessionId: t.wandb.sessionId }]);
  });

  it("keeps records queued before OFF and files them under the next mode", () => {
    const t = setup();
    t.mode(1);
    t.spend({ vllm: 40 });
    t.clock.advance(2000);
    t.mode(0);
    t.clock.advance(60_000);
    expect(t.appended()).toEqual([]);
    expect(t.wandb.pending()).toHaveLength(1);

    t.spend({ vllm: 90 }); // spent while OFF: never counted
    t.mode(2);
    t.clock.advance(WANDB_FLUSH_INTERVAL_MS);
    expect(t.appended()[0].map((e) => [e.model, e.tokens_consumed, e.wandb_mode])).toEqual([["vllm", 40, "LIVE"]]);
  });

  it("restarts the flush timer when the RFT level changes, tagging records with the level when queued", () => {
    const t = setup();
    t.mode(1);
    t.clock.advance(4000);
    t.spend({ grok: 5 });
    t.change({ rftLevel: 5 });
    t.clock.advance(1000);
    expect(t.appended()).toEqual([]);
    t.clock.advance(4000);
    expect(t.appended()[0].map((e) => e.rft_level)).toEqual([3]);
  });

  it("stops flushing once closed", () => {
    const t = setup();
    t.mode(1);
    t.spend({ grok: 5 });
    t.wandb.close();
    t.clock.advance(WANDB_FLUSH_INTERVAL_MS * 3);
    expect(t.appended()).toEqual([]);
    expect(t.clock.pendingTimers()).toBe(0);
  });
});
