import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import type { ChannelKey, HostedChannelKey, LocalChannelKey } from "./channels";
import { initialConsoleState } from "./defaults";
import { withLocalDetection } from "./detection";
import {
  keyedChannelsOf,
  selectedChannels,
  sendBlockReason,
  sendTargets,
  storedSelection,
  toggledSelection,
  withFoundRuntimesSelected,
} from "./selection";
import { readSelectedChannels, STORAGE_KEYS, writeSelectedChannels } from "./settings";
import type { ConsoleState } from "./types";

interface Facts {
  keyed?: HostedChannelKey[];
  detected?: LocalChannelKey[];
  pick?: ChannelKey[];
  killed?: ChannelKey[];
  paused?: ChannelKey[];
  sovereign?: boolean;
}

function detect(state: ConsoleState, keys: readonly LocalChannelKey[]): ConsoleState {
  return withLocalDetection(state, Object.fromEntries(keys.map((key) => [key, { port: 1000, models: ["m"] }])));
}

function consoleWith({ keyed = [], detected = [], pick, killed = [], paused = [], sovereign = false }: Facts): ConsoleState {
  let state = detect({ ...initialConsoleState("s", !sovereign), keyedChannels: keyed }, detected);
  if (pick) state = { ...state, selection: { keys: pick, chosen: true } };
  const channels = { ...state.channels };
  for (const key of killed) channels[key] = { ...channels[key], active: false };
  for (const key of paused) channels[key] = { ...channels[key], paused: true };
  return { ...state, channels };
}

describe("the selection", () => {
  it.each<[string, Facts, ChannelKey[], ChannelKey[], string | null]>([
    ["a fresh home: nothing can answer", {}, [], [], "Pick a channel"],
    ["unpicked: the keyed hosted channels and the detected runtimes", { keyed: ["claude", "dream"], detected: ["vllm"] }, ["claude", "dream", "vllm"], ["claude", "dream", "vllm"], null],
    ["unpicked: a killed or paused channel is not among what can answer", { keyed: ["grok", "claude"], killed: ["grok"], paused: ["claude"] }, [], [], "Pick a channel"],
    ["unpicked in Sovereign mode: only the runtimes", { keyed: ["grok"], detected: ["ollama"], sovereign: true }, ["ollama"], ["ollama"], null],
    ["a pick is kept as made, in the deck's order", { keyed: ["grok"], pick: ["ollama", "grok"] }, ["grok", "ollama"], ["grok"], null],
    ["a pick without a key still goes, beside one that can answer", { keyed: ["grok"], pick: ["grok", "claude"] }, ["grok", "claude"], ["grok", "claude"], null],
    [
      "a pick that can only fail says why, channel by channel",
      { detected: ["lmstudio"], pick: ["grok", "ollama", "lmstudio"], paused: ["lmstudio"] },
      ["grok", "ollama", "lmstudio"],
      ["grok"],
      "No selected channel can answer: GROK has no key, OLLAMA was not detected, LM STUDIO is paused.",
    ],
    [
      "a keyed pick in Sovereign mode, and a killed one",
      { keyed: ["grok", "claude"], pick: ["grok", "claude"], killed: ["claude"], sovereign: true },
      ["grok", "claude"],
      ["grok"],
      "No selected channel can answer: GROK is offline (Sovereign mode), CLAUDE is killed.",
    ],
  ])("%s", (_, facts, selected, targets, reason) => {
    const state = consoleWith(facts);
    expect(selectedChannels(state)).toEqual(selected);
    expect(sendTargets(state)).toEqual(targets);
    expect(sendBlockReason(state)).toBe(reason);
  });

  it.each<[string, Facts, ChannelKey, ChannelKey[]]>([
    ["the first click on an unpicked selection starts from what is shown", { keyed: ["grok", "claude"] }, "grok", ["claude"]],
    ["a click adds a channel that cannot answer", { keyed: ["grok"] }, "dream", ["grok", "dream"]],
    ["a click takes a channel out of a pick", { pick: ["grok", "vllm"] }, "vllm", ["grok"]],
  ])("%s", (_, facts, key, after) => {
    const next = toggledSelection(consoleWith(facts), key);
    expect(next.selection).toEqual({ keys: after, chosen: true });
  });
});

describe("DETECT and the selection", () => {
  it.each<[string, Facts, LocalChannelKey[], ChannelKey[]]>([
    ["a pick that can only fail gives way to the runtime found", { pick: ["claude"] }, ["ollama"], ["ollama"]],
    ["every runtime found now is selected", { pick: ["claude", "vllm"] }, ["ollama", "lmstudio"], ["ollama", "lmstudio"]],
    ["a pick that can answer stays", { keyed: ["claude"], pick: ["claude"] }, ["ollama"], ["claude"]],
    ["a runtime found before is not forced back", { detected: ["ollama"], pick: ["claude"] }, ["ollama"], ["claude"]],
    ["a pass that finds nothing changes nothing", { pick: ["claude"] }, [], ["claude"]],
  ])("%s", (_, facts, found, after) => {
    const before = consoleWith(facts);
    expect(selectedChannels(withFoundRuntimesSelected(before, detect(before, found)))).toEqual(after);
  });

  it("leaves an unpicked selection to follow what can answer", () => {
    const before = consoleWith({});
    const after = withFoundRuntimesSelected(before, detect(before, ["ollama"]));
    expect(after.selection.chosen).toBe(false);
    expect(selectedChannels(after)).toEqual(["ollama"]);
  });
});

describe("the stored pick", () => {
  it.each<[string, string | null, ChannelKey[] | null]>([
    ["nothing stored", null, null],
    ["not JSON", "claude", null],
    ["not a list", '{"claude":true}', null],
    ["an empty list", "[]", null],
    ["only unknown names", '["gemini", 3]', null],
    ["known names kept in the deck's order, unknown ones dropped", '["vllm", "gemini", "grok", "grok", null]', ["grok", "vllm"]],
  ])("%s", (_, stored, pick) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(STORAGE_KEYS.selectedChannels, stored);
    expect(storedSelection(readSelectedChannels(storage))).toEqual(pick === null ? { keys: [], chosen: false } : { keys: pick, chosen: true });
  });

  it("reads back what was written", () => {
    const storage = new MemoryStorage();
    writeSelectedChannels(storage, ["claude", "ollama"]);
    expect(storedSelection(readSelectedChannels(storage))).toEqual({ keys: ["claude", "ollama"], chosen: true });
  });

  it("takes the keyed channels from the frame's hints by each channel's vault provider", () => {
    expect(keyedChannelsOf({ anthropic: "sk-a…1", openai: "sk-p…2", ollama: "http://x", wandb: "w" })).toEqual(["claude", "dream"]);
  });
});
