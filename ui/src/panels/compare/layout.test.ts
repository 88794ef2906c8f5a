import { describe, expect, it } from "vitest";
import { channelAfterMove, channelMoveFor, shownColumns } from "./layout";

describe("columns side by side", () => {
  it.each([
    // layout, answers, window width → columns
    ["auto", 6, 1600, 3],
    ["auto", 6, 1000, 2],
    ["auto", 6, 700, 1],
    ["auto", 2, 1600, 2],
    ["auto", 1, 1600, 1],
    ["1", 6, 1600, 1],
    ["3", 6, 800, 3],
    ["3", 2, 1600, 2],
    ["2", 0, 1600, 1],
  ] as const)("%s with %i answers at %i px shows %i", (layout, answers, width, columns) => {
    expect(shownColumns(layout, answers, width)).toBe(columns);
  });
});

describe("moving between channels by key", () => {
  const channels = ["grok", "claude", "ollama"];
  it.each([
    ["ArrowRight", false, "grok", "claude"],
    ["ArrowRight", false, "ollama", "ollama"],
    ["ArrowLeft", false, "grok", "grok"],
    ["ArrowLeft", false, undefined, "ollama"],
    ["ArrowRight", false, undefined, "grok"],
    ["3", false, "grok", "ollama"],
    ["6", false, "claude", "claude"],
    ["ArrowRight", true, "grok", null],
    ["a", false, "grok", null],
    ["0", false, "grok", null],
  ] as const)("%s (modifier %s) from %s lands on %s", (key, modified, from, to) => {
    const move = channelMoveFor(key, modified);
    expect(move === null ? null : channelAfterMove(channels, from, move)).toBe(to);
  });
});
