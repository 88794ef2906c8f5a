import { describe, expect, it } from "vitest";
import { initialConsoleState } from "../state/defaults";
import { createStore } from "../state/store";
import type { ConsoleState } from "../state/types";
import * as c from "./controls";
import { evaluateFuses } from "./fuses";

const initial = initialConsoleState("s", true);

describe("the console store", () => {
  it("notifies each change once, skips changes that change nothing, and drops everything after close", () => {
    const store = createStore(initial, evaluateFuses);
    const seen: ConsoleState[] = [];
    store.subscribe((state) => seen.push(state));
    store.update((s) => c.togglePause(s, "grok"));
    store.update((s) => c.togglePause(s, "ollama")); // killed: no change
    store.update((s) => c.setRftLevel(s, 3)); // same level
    expect(seen).toHaveLength(1);
    expect(seen[0].channels.grok.paused).toBe(true);
    expect(initial.channels.grok.paused).toBe(false);
    store.close();
    store.update((s) => c.togglePause(s, "grok"));
    expect(store.getState()).toBe(seen[0]);
  });
});

describe("setRftLevel", () => {
  it.each([
    [0, 1],
    [-3, 1],
    [1, 1],
    [4, 4],
    [6, 5],
    [Infinity, 5],
    [2.6, 3],
    [NaN, 3],
  ])("%d gives level %i", (level, expected) => {
    expect(c.setRftLevel(initial, level).rftLevel).toBe(expected);
  });
});

describe("solo", () => {
  it("suspends the other active channels while one active channel is soloed", () => {
    let state = c.toggleSolo(initial, "claude");
    expect(["grok", "claude", "dream", "ollama"].map((key) => c.isSoloSuspended(state.channels, key as "grok"))).toEqual([
      true,
      false,
      true,
      false,
    ]);
    state = c.killModel(state, "claude");
    expect(c.isSoloSuspended(state.channels, "grok")).toBe(false);
  });
});

describe("a failed turn", () => {
  it("is the strip's failure, never its text, and undo brings back whichever the turn before was", () => {
    const failure = { kind: "noKey", message: "no key" } as const;
    let state = c.beginSend(initial, ["grok"], "first", 0);
    state = c.completeSend(state, "grok", "first", "[error] is an answer here", 5);
    state = c.beginSend(state, ["grok"], "second", 0);
    state = c.failSend(state, "grok", "second", failure);
    expect(state.channels.grok).toMatchObject({ lastResponse: undefined, failure, awaiting: false });

    state = c.undoChannel(state, "grok");
    expect(state.channels.grok).toMatchObject({ lastPrompt: "first", lastResponse: "[error] is an answer here", failure: undefined });
  });

  it("counts on the strip's blocked ports only when the port director refused it", () => {
    const blocked = c.failSend(initial, "grok", "x", { kind: "blocked", message: "refused" });
    const other = c.failSend(initial, "grok", "x", { kind: "unreachable", message: "down" });
    expect([blocked.channels.grok.portsBlocked, other.channels.grok.portsBlocked]).toEqual([1, 0]);
  });
});
