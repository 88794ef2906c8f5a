import { describe, expect, it } from "vitest";
import { initialConsoleState } from "../state/defaults";
import { createStore } from "../state/store";
import type { ChannelKey } from "../state/channels";
import type { ConsoleState } from "../state/types";
import * as c from "./controls";
import { evaluateFuses } from "./fuses";

type Step = (state: ConsoleState) => ConsoleState;

// Runs the steps through a store that settles the fuses after every change, as the console does.
function run(...steps: Step[]): ConsoleState {
  const store = createStore(initialConsoleState("session", true), evaluateFuses);
  for (const step of steps) store.update(step);
  return store.getState();
}

const spend = (key: ChannelKey, tokens: number): Step => (s) => c.completeSend(s, key, "p", "r", tokens);
const cap = (key: ChannelKey, value: number): Step => (s) => c.setAgentCap(s, key, value);
const globalCap = (value: number): Step => (s) => c.setStopLossCap(s, value);
const revive = (key: ChannelKey): Step => (s) => c.reviveModel(s, key);
const pause = (key: ChannelKey): Step => (s) => c.togglePause(s, key);
const kill = (key: ChannelKey): Step => (s) => c.killModel(s, key);
const reset = (key?: ChannelKey): Step => (s) => c.resetStopLoss(s, key);
const noGlobal = globalCap(0);

const marks = (state: ConsoleState, key: ChannelKey) => {
  const { active, paused, stopLossBlown, globalBlown } = state.channels[key];
  return { active, paused, stopLossBlown, globalBlown };
};

describe("channel fuses at the default caps", () => {
  it.each([
    ["grok", 4_999_999, 5_000_000],
    ["claude", 3_333_333, 3_333_334],
    ["dream", 666_666, 666_667],
  ] as const)("%s holds at %i tokens and trips at %i", (key, below, at) => {
    expect(run(noGlobal, spend(key, below)).channels[key]).toMatchObject({ paused: false, stopLossBlown: false });
    const tripped = run(noGlobal, spend(key, below), spend(key, at - below));
    expect(marks(tripped, key)).toEqual({ active: true, paused: true, stopLossBlown: true, globalBlown: false });
    expect(tripped.anyBlown).toBe(true);
  });

  it.each([
    ["trips at exactly its cap in thousands of tokens", 5, [4999, 1], true],
    ["counts from its last reset", 5, [4000, "reset", 4999], false],
    ["never trips with cap 0", 0, [50_000_000], false],
  ] as const)("a local channel %s", (_name, localCap, usage, trips) => {
    const steps: Step[] = [noGlobal, revive("ollama"), cap("ollama", localCap)];
    for (const entry of usage) steps.push(entry === "reset" ? reset("ollama") : spend("ollama", entry));
    expect(run(...steps).channels.ollama.stopLossBlown).toBe(trips);
  });

  it("never trips an inactive channel, and trips it on revival while still over", () => {
    const killed = run(noGlobal, kill("claude"), spend("claude", 4_000_000));
    expect(marks(killed, "claude")).toEqual({ active: false, paused: false, stopLossBlown: false, globalBlown: false });
    expect(killed.anyBlown).toBe(false);
    expect(marks(run(noGlobal, kill("claude"), spend("claude", 4_000_000), revive("claude")), "claude").stopLossBlown).toBe(true);
  });
});

describe("the global stop-loss", () => {
  it("is reached by grok alone at 25 000 000 tokens and pauses every active channel, local ones too", () => {
    const steps = [cap("grok", 0), revive("vllm"), spend("grok", 24_999_999)];
    expect(run(...steps).anyBlown).toBe(false);
    const state = run(...steps, spend("grok", 1));
    for (const key of ["grok", "claude", "dream", "vllm"] as const) {
      expect(marks(state, key)).toEqual({ active: true, paused: true, stopLossBlown: false, globalBlown: true });
    }
    for (const key of ["ollama", "lmstudio"] as const) {
      expect(marks(state, key)).toEqual({ active: false, paused: false, stopLossBlown: false, globalBlown: false });
    }
    expect(state.anyBlown).toBe(true);
  });

  it("trips at once when the cap is lowered below the spend, and not at all with cap 0", () => {
    expect(run(spend("dream", 200_000), globalCap(3)).channels.claude.globalBlown).toBe(true);
    expect(run(globalCap(0), cap("grok", 0), spend("grok", 100_000_000)).anyBlown).toBe(false);
  });

  it("trips a channel again at once when it is reset while the others' spend still reaches the cap", () => {
    // claude and dream spend 6 + 9 = 15 USD against an 8 USD cap; dream's 9 alone still reach it.
    const tripped = [globalCap(8), cap("claude", 0), cap("dream", 0), spend("claude", 2_000_000), spend("dream", 600_000)];
    const state = run(...tripped, reset("claude"));
    expect(marks(state, "claude")).toEqual({ active: true, paused: true, stopLossBlown: false, globalBlown: true });
    expect(state.channels.claude).toMatchObject({ tokens: 2_000_000, budgetOffset: 2_000_000 });
    expect(state.anyBlown).toBe(true);
    // Once dream is reset too the remaining spend (0) is below the cap.
    const both = run(...tripped, reset("claude"), reset("dream"), reset("claude"));
    expect(marks(both, "claude").paused).toBe(false);
  });
});

describe("after a trip", () => {
  const tripped = [noGlobal, spend("grok", 5_000_000)];

  it("a reset counts from zero while the token count stays cumulative", () => {
    const state = run(...tripped, reset("grok"), spend("grok", 4_999_999));
    expect(state.channels.grok).toMatchObject({ tokens: 9_999_999, budgetOffset: 5_000_000, paused: false, stopLossBlown: false });
    expect(state.anyBlown).toBe(false);
    expect(run(...tripped, reset("grok"), spend("grok", 5_000_000)).channels.grok.stopLossBlown).toBe(true);
  });

  it("resuming without a reset runs on, marked, without tripping again", () => {
    const state = run(...tripped, pause("grok"), spend("grok", 10_000_000));
    expect(marks(state, "grok")).toEqual({ active: true, paused: false, stopLossBlown: true, globalBlown: false });
  });

  it("a kill keeps the marks; KILL ALL also drops the banner", () => {
    expect(marks(run(...tripped, kill("grok")), "grok")).toEqual({ active: false, paused: false, stopLossBlown: true, globalBlown: false });
    const all = run(...tripped, (s) => c.killAll(s));
    expect(all.channels.grok.stopLossBlown).toBe(true);
    expect(all.anyBlown).toBe(false);
  });

  it("a reset of one channel keeps the banner while another is still marked", () => {
    const state = run(noGlobal, spend("grok", 5_000_000), spend("dream", 700_000), reset("grok"));
    expect(state.anyBlown).toBe(true);
    expect(run(noGlobal, spend("grok", 5_000_000), spend("dream", 700_000), reset("grok"), reset("dream")).anyBlown).toBe(false);
  });

  it("RESET ALL clears every mark and resumes channels the user paused", () => {
    const state = run(...tripped, pause("claude"), reset());
    expect(marks(state, "grok")).toEqual({ active: true, paused: false, stopLossBlown: false, globalBlown: false });
    expect(marks(state, "claude").paused).toBe(false);
    expect(state.anyBlown).toBe(false);
  });
});
