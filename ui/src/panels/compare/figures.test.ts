import { describe, expect, it } from "vitest";
import { costText, durationText, figureMarks, speedText, type ColumnFigures } from "./figures";

const col = (channel: string, figures: Partial<ColumnFigures> = {}): ColumnFigures => ({ channel, answered: true, ...figures });

// "channel:mark+mark" for each marked channel, in the columns' order.
function marked(columns: readonly ColumnFigures[]): string[] {
  const marks = figureMarks(columns);
  return columns.filter((column) => marks.has(column.channel)).map((column) => `${column.channel}:${[...marks.get(column.channel)!].join("+")}`);
}

describe("figure marks", () => {
  it.each<[string, ColumnFigures[], string[]]>([
    [
      "each best figure marks its channel",
      [col("grok", { firstTokenMs: 300, totalMs: 4000, costUsd: 0.02 }), col("claude", { firstTokenMs: 200, totalMs: 5000, costUsd: 0.01 }), col("ollama", { firstTokenMs: 900, totalMs: 3000, costUsd: 0 })],
      ["claude:first-token", "ollama:finish+cost"],
    ],
    [
      "one channel can take every mark",
      [col("grok", { firstTokenMs: 100, totalMs: 1000, costUsd: 0.001 }), col("dream", { firstTokenMs: 200, totalMs: 2000, costUsd: 0.002 })],
      ["grok:first-token+finish+cost"],
    ],
    [
      "ties for the best are all marked",
      [col("ollama", { totalMs: 800, costUsd: 0 }), col("vllm", { totalMs: 800, costUsd: 0 }), col("grok", { totalMs: 900, costUsd: 0.5 })],
      ["ollama:finish+cost", "vllm:finish+cost"],
    ],
    ["nothing is marked when every contender is equal", [col("ollama", { costUsd: 0 }), col("vllm", { costUsd: 0 })], []],
    ["a single contender is not marked", [col("grok", { firstTokenMs: 100, totalMs: 900, costUsd: 0.1 }), col("claude", { answered: false, firstTokenMs: 50, totalMs: 10, costUsd: 0 })], []],
    [
      "a failed channel's quick error wins nothing",
      [col("grok", { totalMs: 12, costUsd: 0, answered: false }), col("claude", { totalMs: 900, costUsd: 0.1 }), col("dream", { totalMs: 1200, costUsd: 0.3 })],
      ["claude:finish+cost"],
    ],
    [
      "a figure that is not known takes no part (a saved run has no first-token time)",
      [col("grok", { totalMs: 700, costUsd: 0.02 }), col("claude", { firstTokenMs: 400, totalMs: 800 }), col("dream", { firstTokenMs: 500, totalMs: 900, costUsd: 0.01 })],
      ["grok:finish", "claude:first-token", "dream:cost"],
    ],
    ["figures that are not numbers are ignored", [col("grok", { totalMs: Number.NaN }), col("claude", { totalMs: -1 }), col("dream", { totalMs: 500 })], []],
    ["no columns, no marks", [], []],
  ])("%s", (_name, columns, expected) => {
    expect(marked(columns)).toEqual(expected);
  });
});

describe("figure texts", () => {
  it.each<[string, string, string]>([
    [durationText(850), durationText(1234), "850 ms / 1.23 s"],
    [durationText(12_345), durationText(undefined), "12.3 s / —"],
    [speedText(42.06), speedText(undefined), "42.1 / —"],
    [costText(0), costText(0.00247), "$0 / $0.00247"],
    [costText(1.5), costText(undefined), "$1.50 / —"],
  ])("%s / %s", (first, second, expected) => {
    expect(`${first} / ${second}`).toBe(expected);
  });
});
