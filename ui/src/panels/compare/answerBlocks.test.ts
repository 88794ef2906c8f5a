import { describe, expect, it } from "vitest";
import { HOSTILE_MARKDOWN } from "../../testing/hostileMarkdown";
import {
  answerParts,
  MARKDOWN_MAX_BLOCK_CHARS,
  MARKDOWN_MAX_CHARS,
  MARKDOWN_MAX_INLINE_NESTING,
  MARKDOWN_MAX_NESTING,
  MARKDOWN_MAX_TABLE_COLUMNS,
  MARKDOWN_STREAMING_BLOCK_CHARS,
} from "./answerBlocks";

const blocksOf = (source: string, streaming = false) => answerParts(source, streaming).blocks;
const textsOf = (source: string) => blocksOf(source).map((block) => block.text);
const deeperThan = (limit: number) => limit + 1;


describe("limits on an answer's Markdown", () => {
  it.each(HOSTILE_MARKDOWN)("shows %s as plain text", (_name, source) => {
    const { blocks, rest } = answerParts(source, false);
    expect(blocks.map((block) => block.plain)).toEqual(blocks.map(() => true));
    expect(blocks.map((block) => block.text).join("") + rest).toBe(source);
  });

  it.each([
    ["a list nested to the limit", Array.from({ length: MARKDOWN_MAX_NESTING }, (_, level) => `${"  ".repeat(level)}- level ${level}`).join("\n")],
    ["quotes nested to the limit", `${"> ".repeat(MARKDOWN_MAX_NESTING)}deep`],
    ["emphasis nested to the limit", `${"*a ".repeat(MARKDOWN_MAX_INLINE_NESTING)}x${" a*".repeat(MARKDOWN_MAX_INLINE_NESTING)}`],
    ["a long paragraph with much emphasis", "Some **bold** and *slanted* and ~~struck~~ words, a_b_c and 2 * 3 * 4. ".repeat(150)],
    ["many stray delimiters in code spans", "Pass `**kwargs` and `*args` or `__init__` along. ".repeat(100)],
    ["a code block indented deeply inside", `\`\`\`python\n${Array.from({ length: 40 }, (_, level) => `${"    ".repeat(level)}if x:`).join("\n")}\n\`\`\``],
    ["a table as wide as the limit", `${"|a".repeat(MARKDOWN_MAX_TABLE_COLUMNS)}|\n${"|-".repeat(MARKDOWN_MAX_TABLE_COLUMNS)}|\n${"|1".repeat(MARKDOWN_MAX_TABLE_COLUMNS)}|`],
  ])("renders %s as Markdown", (_name, source) => {
    expect(blocksOf(source).map((block) => block.plain)).toEqual([false]);
  });

  it("shows nesting one past each limit as plain text", () => {
    const past = [
      `${"> ".repeat(deeperThan(MARKDOWN_MAX_NESTING))}deep`,
      `${"*a ".repeat(deeperThan(MARKDOWN_MAX_INLINE_NESTING))}x`,
      `${"|a".repeat(deeperThan(MARKDOWN_MAX_TABLE_COLUMNS))}|\n${"|-".repeat(deeperThan(MARKDOWN_MAX_TABLE_COLUMNS))}|`,
    ];
    for (const source of past) expect(blocksOf(source).map((block) => block.plain)).toEqual([true]);
  });

  it("shows a block past its size as plain text, and only that block", () => {
    const big = `${"word ".repeat(MARKDOWN_MAX_BLOCK_CHARS / 5)}more`;
    expect(blocksOf(`# Title\n\n${big}\n\nAfter.`).map((block) => block.plain)).toEqual([false, true, false]);
  });

  it("keeps past the Markdown cap whole blocks as plain text", () => {
    const paragraph = `${"word ".repeat(200)}\n\n`;
    const source = paragraph.repeat(Math.ceil((MARKDOWN_MAX_CHARS * 1.5) / paragraph.length));
    const { blocks, rest } = answerParts(source, false);
    const markdown = blocks.map((block) => block.text).join("");
    expect(markdown.length).toBeLessThanOrEqual(MARKDOWN_MAX_CHARS);
    expect(markdown + rest).toBe(source);
    expect(rest.startsWith("word")).toBe(true);
  });

  it("shows a growing last block past its size as plain text while it streams, and as Markdown once it has come", () => {
    const source = `Intro.\n\n${"- item\n".repeat(MARKDOWN_STREAMING_BLOCK_CHARS / 7 + 1)}`;
    expect(blocksOf(source, true).map((block) => block.plain)).toEqual([false, true]);
    expect(blocksOf(source, false).map((block) => block.plain)).toEqual([false, false]);
  });
});

describe("an answer's top-level blocks", () => {
  it.each([
    ["paragraphs", "One.\n\nTwo\nlines.\n\n\nThree.", ["One.\n\n", "Two\nlines.\n\n\n", "Three."]],
    ["blank lines before the first", "\n\nFirst.\n\nSecond.", ["\n\nFirst.\n\n", "Second."]],
    ["a fence holding blank lines and lines at the margin", "```\na\n\nb\n\nc\n```\n\nAfter.", ["```\na\n\nb\n\nc\n```\n\n", "After."]],
    ["an item's indented paragraph", "- item\n\n  more of it\n\nAfter.", ["- item\n\n  more of it\n\n", "After."]],
    ["a fence in a list item, ended by the margin", "- ```\n  code\n\nAfter.", ["- ```\n  code\n\n", "After."]],
    ["a footnote's indented paragraph", "Text[^1].\n\n[^1]: note\n\n    more note", ["Text[^1].\n\n", "[^1]: note\n\n    more note"]],
    ["a loose list, one list per item", "1. a\n\n2. b", ["1. a\n\n", "2. b"]],
  ])("splits %s", (_name, source, expected) => {
    expect(textsOf(source)).toEqual(expected);
  });

  it("knows a last block whose fence has not closed yet", () => {
    expect(blocksOf("Look:\n\n```ts\nconst a = 1;\n").map((block) => block.openFence)).toEqual([false, true]);
    expect(blocksOf("Look:\n\n```ts\nconst a = 1;\n```\n").map((block) => block.openFence)).toEqual([false, false]);
  });

  it("splits a growing answer as it would the whole, keeping the settled blocks", () => {
    const whole = "# Title\n\nSome *text*.\n\n```js\nlet a;\n\nlet b;\n```\n\n- one\n\n  two\n\n> quote\n\nEnd.\n";
    let parts = answerParts("", true);
    for (let end = 1; end <= whole.length; end++) {
      const next = answerParts(whole.slice(0, end), true, parts);
      expect(next.blocks).toEqual(answerParts(whole.slice(0, end), true).blocks);
      // Every block but the last is the very block of the text before.
      next.blocks.slice(0, -2).forEach((block, index) => expect(block).toBe(parts.blocks[index]));
      parts = next;
    }
  });
});
