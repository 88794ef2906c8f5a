import { describe, expect, it } from "vitest";
import { markdownToPlainText } from "./plainText";

describe("markdownToPlainText", () => {
  it.each([
    // Headings
    ["# Title", "Title"],
    ["### Deep heading ###", "Deep heading"],
    ["# C#", "C#"],
    ["#hashtag stays", "#hashtag stays"],
    ["Underlined\n===\n\nSecond\n---", "Underlined\n\nSecond"],
    // Emphasis and strikethrough
    ["Some **bold**, *italic*, __strong__ and _light_ words", "Some bold, italic, strong and light words"],
    ["***both*** at once", "both at once"],
    ["~~gone~~ and ~kept~", "gone and kept"],
    ["**unclosed bold", "**unclosed bold"],
    // Markers that are not emphasis stay as written.
    ["2 * 3 * 4 = 24", "2 * 3 * 4 = 24"],
    ["call snake_case_name and __init__ too", "call snake_case_name and init too"],
    ["a*b*c is emphasis inside a word", "abc is emphasis inside a word"],
    ["\\*not emphasis\\* and a\\_b", "*not emphasis* and a_b"],
    // Code
    ["Use `x **y** z` here", "Use x **y** z here"],
    ["`` a ` b ``", "a ` b"],
    ["```ts\nconst a = **b**;\n# not a heading\n```\nafter", "const a = **b**;\n# not a heading\nafter"],
    ["~~~\n```\ninside\n~~~", "```\ninside"],
    ["```\nunclosed fence keeps *code*", "unclosed fence keeps *code*"],
    ["  ```\n  indented\n    more\n  ```", "indented\n  more"],
    // Lists
    ["- one\n* two\n+ three", "• one\n• two\n• three"],
    ["1. first\n2) second", "1. first\n2) second"],
    ["- [ ] todo\n- [x] done", "• ☐ todo\n• ☑ done"],
    ["- outer\n  - **inner**", "• outer\n  • inner"],
    // Links, images, footnotes
    ["See [the docs](https://example.test/a_(b)) now", "See the docs now"],
    ['[titled](https://x.test "Title") and ![alt *text*](img.png)', "titled and alt text"],
    ["A [ref][r] and a [collapsed][] link\n\n[r]: https://x.test", "A ref and a collapsed link"],
    ["Bare [brackets] stay", "Bare [brackets] stay"],
    ["Mail <me@x.test> or <https://x.test/?a=1>", "Mail me@x.test or https://x.test/?a=1"],
    ["Noted[^1].\n\n[^1]: The note.", "Noted.\n\n[1] The note."],
    // Block quotes, rules, breaks, entities
    ["> quoted **text**\n> > nested", "quoted text\nnested"],
    ["> ```\n> code in a quote\n> ```", "code in a quote"],
    ["above\n\n---\n\n***\n\nbelow", "above\n\nbelow"],
    ["hard  \nbreak\\\nhere", "hard\nbreak\nhere"],
    ["a &amp; b &lt;c&gt; &#65;&#x42; &bogus;", "a & b <c> AB &bogus;"],
    // Tables
    ["| Name | Role |\n|:-----|-----:|\n| **Ada** | `a|b` |\n| Bob | x \\| y |", "Name · Role\nAda · a|b\nBob · x | y"],
    ["a | b\n--|--\n1 | 2\n\nafter", "a · b\n1 · 2\n\nafter"],
    ["not | a table without a delimiter row", "not | a table without a delimiter row"],
    // Blank lines
    ["\n\n# A\n\n\n\n\nB\n\n", "A\n\nB"],
    ["line one\r\nline two", "line one\nline two"],
    ["", ""],
  ])("%j reads %j", (markdown, plain) => {
    expect(markdownToPlainText(markdown)).toBe(plain);
  });

  it("keeps text with nothing to drop unchanged, whatever it holds", () => {
    const text = "Plain words, 100% sure: a < b > c; ünïcødé 😀 — and (parentheses).";
    expect(markdownToPlainText(text)).toBe(text);
  });

  it("drops every marker of a long answer", () => {
    const line = "**bold** *it* `code` [link](u) _x_ ~~y~~ ";
    const answer = `${line.repeat(200)}\n`.repeat(50);
    const plain = markdownToPlainText(answer);
    expect(plain.startsWith("bold it code link x y bold")).toBe(true);
    expect(plain).not.toMatch(/[*`~[\]]/);
  });
});
