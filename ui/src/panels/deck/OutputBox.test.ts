import { describe, expect, it } from "vitest";
import { streamingPieces } from "./OutputBox";

describe("a streaming answer's pieces", () => {
  it.each([
    ["empty", ""],
    ["shorter than a piece", "Once upon a time"],
    ["exactly one piece", "x".repeat(128)],
    ["several pieces and a tail, with newlines", "ab\ncd".repeat(100)],
    ["a surrogate pair across a naive cut", "x" + "🙂".repeat(100)],
  ])("join back to the whole text: %s", (_, text) => {
    const pieces = streamingPieces(text);
    expect(pieces.join("")).toBe(text);
    for (const piece of pieces) expect(piece).not.toMatch(/[\uD800-\uDBFF]$/);
  });

  it("keeps every piece but the last as the text grows, so only the tail changes", () => {
    let text = "";
    let before: string[] = [];
    for (let step = 0; step < 100; step++) {
      text += `n${String(step).padStart(5, "0")} `;
      const now = streamingPieces(text);
      expect(now.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
      before = now;
    }
    expect(before.length).toBeGreaterThan(5);
  });
});
