import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "../state/settings";
import type { TelemetryEvent } from "../state/types";
import { deferred, FakeCore } from "../testing/fakeCore";
import { ManualClock } from "../testing/manualClock";
import { MemoryStorage } from "../testing/memoryStorage";
import { createConsole, type Console } from "./console";

const nextMacrotask = () => new Promise((resolve) => setTimeout(resolve, 0));

let core: FakeCore;
let clock: ManualClock;
let storage: MemoryStorage;
let consoles: Console[];

beforeEach(() => {
  core = new FakeCore().install();
  clock = new ManualClock();
  storage = new MemoryStorage();
  consoles = [];
});

afterEach(() => {
  for (const console of consoles) console.close();
  core.uninstall();
});

// Identities are left out: the timers do not depend on them.
function open(): Console {
  const console = createConsole({
    clock,
    storage,
    random: () => 0.25,
    randomUUID: () => "session",
    identity: { generate: () => Promise.reject(new Error("unused")), sign: () => Promise.reject(new Error("unused")) },
  });
  consoles.push(console);
  return console;
}

const probes = () => core.callsOf("probe_local_port");
const ticks = (): TelemetryEvent[] =>
  core
    .callsOf("append_telemetry")
    .flatMap((args) => args.events as TelemetryEvent[])
    .filter((event) => event.event_type === "token_tick");

describe("local server detection", () => {
  it("probes at start and every 20 000 ms, arming channels that report models", async () => {
    core.localServers.set(11434, ["llama3"]);
    core.localServers.set(1234, []);
    storage.setItem(STORAGE_KEYS.localEndpoints, '{"tgwui": 7860}');
    const console = open();
    expect(probes()).toEqual([
      { port: 11434, id: "ollama" },
      { port: 1234, id: "lmstudio" },
      { port: 8000, id: "vllm" },
      { port: 7860, id: "tgwui" },
    ]);
    await nextMacrotask();
    expect(console.getState().channels.ollama).toMatchObject({ active: true, localModels: ["llama3"] });
    // A failed probe (no models, nothing listening, unknown runtime) leaves its channel as it was.
    expect(console.getState().channels.lmstudio).toMatchObject({ active: false, localModels: [] });
    expect(JSON.parse(storage.getItem(STORAGE_KEYS.localEndpoints)!)).toEqual({ tgwui: 7860, ollama: 11434 });

    console.killModel("ollama");
    clock.advance(19_999);
    expect(probes()).toHaveLength(4);
    clock.advance(1);
    expect(probes()).toHaveLength(8);
    await nextMacrotask();
    // A kill lasts only until the next pass finds the runtime's models again.
    expect(console.getState().channels.ollama.active).toBe(true);
    clock.advance(40_000);
    expect(probes()).toHaveLength(16);
  });

  it("stops with the console, and a pass in flight applies nothing", async () => {
    const answer = deferred<unknown>();
    core.on("probe_local_port", (args) => (args.id === "vllm" ? answer.promise : Promise.reject(new Error("Nothing answered"))));
    const console = open();
    const before = console.getState();
    console.close();
    answer.resolve({ id: "vllm", label: "vLLM", port: 8000, online: true, models: ["m"] });
    await nextMacrotask();
    expect(console.getState()).toBe(before);
    expect(storage.getItem(STORAGE_KEYS.localEndpoints)).toBeNull();
    clock.advance(100_000);
    expect(probes()).toHaveLength(3);
  });
});

describe("token ticks", () => {
  it("every 15 000 ms report only the growth of active, unpaused channels, in table order", async () => {
    core.answerTokens.set("claude", 1500);
    core.answerTokens.set("grok", 250);
    const console = open();
    await console.sendPrompt("x", ["claude", "grok", "dream"]);
    console.togglePause("dream");
    clock.advance(14_999);
    expect(ticks()).toEqual([]);
    clock.advance(1);
    expect(ticks().map((event) => [event.model, event.tokens_consumed])).toEqual([
      ["grok", 250],
      ["claude", 1500],
    ]);
    expect(ticks()[1]).toEqual({
      id: `evt_${clock.time}_9`,
      created_at: new Date(clock.time).toISOString(),
      session_id: "session",
      model: "claude",
      event_type: "token_tick",
      tokens_consumed: 1500,
      cost_usd: 1500 * 0.000003,
      rft_level: 3,
      wandb_mode: "LOCAL",
      metadata: {
        token_rate_per_1k: 0.000003,
        running_total_tokens: 1500,
        per_agent_cap_usd: 10,
        channel_active: true,
        channel_paused: false,
        is_local: false,
      },
    });

    clock.advance(15_000);
    expect(ticks()).toHaveLength(2);
    await console.sendPrompt("y", ["claude"]);
    console.togglePause("dream");
    clock.advance(15_000);
    // dream's 100 tokens were never reported, so they show up once it runs again.
    expect(ticks().slice(2).map((event) => [event.model, event.tokens_consumed, (event.metadata as { running_total_tokens: number }).running_total_tokens])).toEqual([
      ["claude", 1500, 3000],
      ["dream", 100, 100],
    ]);
    expect(core.callsOf("post_siem_event")).toEqual([]);
  });

  it("restart when the level or the grid switch changes, keeping what was reported", async () => {
    const console = open();
    await console.sendPrompt("x", ["grok"]);
    clock.advance(10_000);
    console.setRftLevel(4);
    clock.advance(14_999);
    expect(ticks()).toEqual([]);
    clock.advance(1);
    expect(ticks().map((event) => [event.tokens_consumed, event.rft_level])).toEqual([[100, 4]]);
    await console.sendPrompt("y", ["claude"]);
    clock.advance(5_000);
    console.setGridConnected(false);
    clock.advance(10_000);
    // The old schedule would have ticked here.
    expect(ticks()).toHaveLength(1);
    clock.advance(5_000);
    expect(ticks().map((event) => event.model)).toEqual(["grok", "claude"]);
  });
});

describe("validation pulses", () => {
  it.each([
    [3, 6500, 700],
    [4, 8000, 1400],
    [5, 9500, 2100],
  ])("at level %i flash the live, unmuted channels every %i ms for %i ms", (level, every, lasting) => {
    const console = open();
    console.setRftLevel(level);
    console.toggleMute("claude");
    console.togglePause("dream");
    clock.advance(every - 1);
    expect(console.getState().validatingChannels).toEqual([]);
    clock.advance(1);
    expect(console.getState().validatingChannels).toEqual(["grok"]);
    clock.advance(lasting - 1);
    expect(console.getState().validatingChannels).toEqual(["grok"]);
    clock.advance(1);
    expect(console.getState().validatingChannels).toEqual([]);
    clock.advance(every - lasting);
    expect(console.getState().validatingChannels).toEqual(["grok"]);
  });

  it("do not run below level 3, and a level change mid-pulse clears the flash", () => {
    const console = open();
    clock.advance(6_500);
    expect(console.getState().validatingChannels).toHaveLength(3);
    console.setRftLevel(2);
    expect(console.getState().validatingChannels).toEqual([]);
    expect(clock.intervalsOf(6_500)).toBe(0);
    clock.advance(60_000);
    expect(console.getState().validatingChannels).toEqual([]);
    console.setRftLevel(1);
    console.setRftLevel(3);
    clock.advance(6_499);
    expect(console.getState().validatingChannels).toEqual([]);
    clock.advance(1);
    expect(console.getState().validatingChannels).toHaveLength(3);
  });
});

it("closing the console stops every timer", async () => {
  const console = open();
  expect(clock.pendingTimers()).toBe(3);
  clock.advance(6_600);
  expect(clock.pendingTimers()).toBe(4);
  console.close();
  expect(clock.pendingTimers()).toBe(0);
  console.setRftLevel(5);
  console.setGridConnected(false);
  expect(clock.pendingTimers()).toBe(0);
  await vi.waitFor(() => expect(probes()).toHaveLength(3));
});
