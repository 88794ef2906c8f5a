import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { channelBudget } from "./budget";
import { initialConsoleState } from "./defaults";
import { detectionTargets, storeDetectedEndpoints, withLocalDetection } from "./detection";
import { completeEvent } from "./eventFiling";
import {
  readCustomBlocklist,
  readGridConnected,
  readLocalEndpoints,
  readSiemWebhookUrl,
  readStreamAnswers,
  STORAGE_KEYS,
  writeCustomBlocklist,
} from "./settings";
import type { KeyValueStorage } from "../surroundings/deps";

const throwingStorage: KeyValueStorage = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("SecurityError");
  },
};

describe("stored settings", () => {
  it.each([
    ['[22, "x", 70000, 1.5, 8080]', [22, 8080]],
    ["[0, -1, 65535, 1]", [65535, 1]],
    ['{"ports": [22]}', []],
    ["22", []],
    ["not json", []],
    [null, []],
  ])("custom blocklist %s reads as %j", (stored, expected) => {
    const storage = new MemoryStorage(stored === null ? {} : { [STORAGE_KEYS.customBlocklist]: stored });
    expect(readCustomBlocklist(storage)).toEqual(expected);
  });

  it("writes the blocklist ascending without duplicates", () => {
    const storage = new MemoryStorage();
    writeCustomBlocklist(storage, [8080, 22, 8080, 3000]);
    expect(storage.getItem(STORAGE_KEYS.customBlocklist)).toBe("[22,3000,8080]");
  });

  it.each([
    ["false", false],
    ["true", true],
    ["FALSE", true],
    ["False", true],
    ["0", true],
    ["", true],
    [null, true],
  ])("grid-connect and stream-answers %j read as on=%s", (stored, on) => {
    const grid = new MemoryStorage(stored === null ? {} : { [STORAGE_KEYS.gridConnected]: stored });
    expect(readGridConnected(grid)).toBe(on);
    const stream = new MemoryStorage(stored === null ? {} : { [STORAGE_KEYS.streamAnswers]: stored });
    expect(readStreamAnswers(stream)).toBe(on);
  });

  it("reads every default from a storage that throws", () => {
    expect(readGridConnected(throwingStorage)).toBe(true);
    expect(readStreamAnswers(throwingStorage)).toBe(true);
    expect(readCustomBlocklist(throwingStorage)).toEqual([]);
    expect(readLocalEndpoints(throwingStorage)).toEqual({});
    expect(readSiemWebhookUrl(throwingStorage)).toBe("");
    expect(() => storeDetectedEndpoints(throwingStorage, { ollama: { port: 1, models: ["m"] } })).not.toThrow();
  });

  it.each([
    ['{"ollama": 11435, "tgwui": 7860, "vllm": "8000", "lmstudio": 1.5}', { ollama: 11435, tgwui: 7860 }],
    ["[11434]", {}],
    ["null", {}],
    ["{", {}],
  ])("local endpoints %s read as %j", (stored, expected) => {
    expect(readLocalEndpoints(new MemoryStorage({ [STORAGE_KEYS.localEndpoints]: stored }))).toEqual(expected);
  });
});

describe("channelBudget", () => {
  it.each([
    { key: "grok", tokens: 7_000_000, budgetOffset: 2_000_000, agentCap: 10, used: 10, limit: 10, isLocal: false },
    { key: "dream", tokens: 1000, budgetOffset: 0, agentCap: 3, used: 0.015, limit: 3, isLocal: false },
    { key: "ollama", tokens: 7000, budgetOffset: 2000, agentCap: 5, used: 5000, limit: 5000, isLocal: true },
    { key: "vllm", tokens: 10, budgetOffset: 0, agentCap: 0, used: 10, limit: 0, isLocal: true },
  ] as const)("$key with $tokens tokens from $budgetOffset", ({ key, tokens, budgetOffset, agentCap, used, limit, isLocal }) => {
    const budget = channelBudget(key, { tokens, budgetOffset, agentCap });
    expect(budget.used).toBeCloseTo(used, 12);
    expect(budget).toMatchObject({ limit, isLocal });
  });
});

describe("console events", () => {
  it("get an evt_ id with the time and up to eight base-36 characters, and an ISO time with milliseconds", () => {
    const fields = {
      session_id: "s",
      model: "grok",
      event_type: "token_tick",
      tokens_consumed: 1,
      cost_usd: 0,
      rft_level: 3,
      wandb_mode: "LOCAL",
    };
    const at = Date.UTC(2025, 5, 7, 8, 9, 10, 11);
    expect(completeEvent(fields, at, () => 0.123456789)).toEqual({
      id: `evt_${at}_4fzzzxjy`,
      created_at: "2025-06-07T08:09:10.011Z",
      ...fields,
    });
    expect(completeEvent(fields, at, () => 0).id).toBe(`evt_${at}_`);
    expect(completeEvent(fields, at, () => 0.5).id).toBe(`evt_${at}_i`);
  });
});

describe("local detection", () => {
  const state = initialConsoleState("s", true);

  it("arms a local channel that reports models and stores its port", () => {
    const storage = new MemoryStorage({ [STORAGE_KEYS.localEndpoints]: '{"vllm": 8001}' });
    const found = { ollama: { port: 11435, models: ["llama3", "qwen"] } };
    const next = withLocalDetection(state, found);
    expect(next.channels.ollama).toEqual({ ...state.channels.ollama, localPort: 11435, localModels: ["llama3", "qwen"], active: true });
    expect(next.channels.lmstudio).toBe(state.channels.lmstudio);
    storeDetectedEndpoints(storage, found);
    expect(JSON.parse(storage.getItem(STORAGE_KEYS.localEndpoints)!)).toEqual({ vllm: 8001, ollama: 11435 });
  });

  it("disarms a channel, even a revived one, whose runtime lists no models, and stores nothing for it", () => {
    const storage = new MemoryStorage();
    const revived = { ...state, channels: { ...state.channels, vllm: { ...state.channels.vllm, active: true, muted: true } } };
    const found = { vllm: { port: 8002, models: [] }, tgwui: { port: 7860, models: ["m"] } };
    const next = withLocalDetection(revived, found);
    expect(next.channels.vllm).toEqual({ ...revived.channels.vllm, active: false, localPort: 8002, localModels: [] });
    expect(Object.keys(next.channels)).toEqual(Object.keys(state.channels));
    storeDetectedEndpoints(storage, found);
    expect(storage.getItem(STORAGE_KEYS.localEndpoints)).toBeNull();
  });

  it("probes the default ports overlaid by the stored endpoints", () => {
    const storage = new MemoryStorage({ [STORAGE_KEYS.localEndpoints]: '{"lmstudio": 4321, "tgwui": 7860}' });
    expect(detectionTargets(storage)).toEqual({ ollama: 11434, lmstudio: 4321, vllm: 8000, tgwui: 7860 });
  });
});
