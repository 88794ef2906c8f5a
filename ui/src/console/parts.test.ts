// The console's parts, each on its own over a context of test surroundings: no createConsole around them.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { initialConsoleState } from "../state/defaults";
import type { TaskAnswer } from "../state/runAnswers";
import { STORAGE_KEYS } from "../state/settings";
import { createStore } from "../state/store";
import type { ConsoleState } from "../state/types";
import { FakeCore } from "../testing/fakeCore";
import { ManualClock } from "../testing/manualClock";
import { MemoryStorage } from "../testing/memoryStorage";
import { nativeBridge } from "../surroundings/deps";
import { consoleContext, type ConsoleContext } from "./context";
import { evaluateFuses } from "./fuses";
import { createHistoryKeeping } from "./keeping";
import { createPacing, FIGURES_MS } from "./pacing";
import { startTask } from "./latestTask";
import { createTimerSet } from "./timerSet";

let core: FakeCore;
let clock: ManualClock;
let storage: MemoryStorage;

beforeEach(() => {
  core = new FakeCore().install();
  core.on("history_save_run", () => "1");
  clock = new ManualClock();
  storage = new MemoryStorage();
});
afterEach(() => core.uninstall());

function context(): ConsoleContext {
  const deps = { bridge: nativeBridge, storage, clock, random: () => 0.5, randomUUID: () => "session" };
  const store = createStore<ConsoleState>(initialConsoleState("session", true), evaluateFuses);
  return consoleContext(deps, store, createTimerSet(clock));
}

const answer = (text: string): TaskAnswer => ({ model: "m", text, error: null, kind: null, totalTokens: 1, latencyMs: 0 });
const savedTasks = () => core.callsOf("history_save_run").map((args) => (args.run as { task: string }).task);

describe("the timer set", () => {
  it("stops every interval and pending timeout at once, and forgets a timeout that ran", () => {
    const timers = createTimerSet(clock);
    let runs = 0;
    timers.every(10, () => runs++);
    timers.after(5, () => runs++);
    timers.after(50, () => runs++);
    clock.advance(10);
    expect(runs).toBe(2);
    timers.stopAll();
    expect(clock.pendingTimers()).toBe(0);
    clock.advance(100);
    expect(runs).toBe(2);
  });
});

describe("the history keeping", () => {
  it("saves a task set aside by a later SEND once its last answer lands, and the latest as it completes", () => {
    const ctx = context();
    const keeping = createHistoryKeeping(ctx);
    ctx.apply((state) => startTask(state, "first", ["grok", "claude"], 0));
    const first = ctx.store.getState().latestTask!.id;
    keeping.landAnswer(first, "grok", answer("a"));
    keeping.setLatestTaskAside();
    ctx.apply((state) => startTask(state, "second", ["grok"], 1));
    keeping.landAnswer(ctx.store.getState().latestTask!.id, "grok", answer("b"));
    expect(savedTasks()).toEqual(["second"]);
    keeping.landAnswer(first, "claude", answer("c"));
    expect(savedTasks()).toEqual(["second", "first"]);
    keeping.saveAll();
    expect(savedTasks()).toEqual(["second", "first"]);
  });

  it("keeps what came when the console closes first, and nothing while saving is off", () => {
    const ctx = context();
    const keeping = createHistoryKeeping(ctx);
    ctx.apply((state) => startTask(state, "open", ["grok", "claude"], 0));
    keeping.saveAll();
    expect(savedTasks()).toEqual(["open"]);

    storage.setItem(STORAGE_KEYS.saveHistory, "false");
    ctx.apply((state) => startTask(state, "quiet", ["grok"], 0));
    keeping.landAnswer(ctx.store.getState().latestTask!.id, "grok", answer("x"));
    expect(savedTasks()).toEqual(["open"]);
  });
});

describe("the pace of a streaming answer", () => {
  it("shows the text once a frame, charges tokens once per FIGURES_MS, and hands a strip to the later SEND", () => {
    const ctx = context();
    const pacing = createPacing(ctx);
    ctx.apply((state) => ({ ...state, channels: { ...state.channels, grok: { ...state.channels.grok, awaiting: true } } }));
    const call = pacing.open("grok", true);
    call.streaming!.onEvent({ type: "delta", text: "one " });
    call.streaming!.onEvent({ type: "delta", text: "two" });
    expect(ctx.store.getState().channels.grok.lastResponse).toBeUndefined();
    clock.advance(16);
    expect(ctx.store.getState().channels.grok).toMatchObject({ lastResponse: "one two", tokens: 2 });
    call.streaming!.onEvent({ type: "delta", text: " three" });
    clock.advance(16);
    expect(ctx.store.getState().channels.grok).toMatchObject({ lastResponse: "one two three", tokens: 2 });
    clock.advance(FIGURES_MS);
    expect(ctx.store.getState().channels.grok.tokens).toBe(3);

    const later = pacing.open("grok", true);
    expect(call.ownsStrip()).toBe(false);
    expect(later.ownsStrip()).toBe(true);
    pacing.stopStreams(["grok"]);
    expect(call.live).toMatchObject({ killed: true });
    expect(call.live!.abort.signal.aborted).toBe(true);
    pacing.close();
    call.end();
    later.end();
    expect(clock.pendingTimers()).toBe(0);
  });
});
