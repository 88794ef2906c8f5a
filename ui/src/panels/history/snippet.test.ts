import { describe, expect, it } from "vitest";
import { matchSpans, queryWords, SNIPPET_SCAN_CHARS, snippetParts } from "./snippet";

const marked = (text: string, query: string, markdown = false) =>
  snippetParts(text, queryWords(query), undefined, markdown)
    .map((part) => (part.hit ? `[${part.text}]` : part.text))
    .join("");

describe("history snippets", () => {
  it.each([
    ["the last word is a prefix, earlier words are whole", "Rust borrow checker rules", "rust bor", "[Rust] [borrow] checker rules"],
    ["an earlier word is not a prefix", "Rusty borrow", "rust bor", "Rusty [borrow]"],
    ["case and diacritics are ignored both ways", "Café crème and CAFE", "cafe creme", "[Café] [crème] and [CAFE]"],
    ["operators are plain separators", 'say "hi" (NEAR) -x*', '"hi" near*', 'say "[hi]" ([NEAR]) -x*'],
    ["no words mark nothing", "plain text", "", "plain text"],
    ["markup stays text", "<img src=x onerror=alert(1)> tag", "img", "<[img] src=x onerror=alert(1)> tag"],
  ])("%s", (_, text, query, expected) => expect(marked(text, query)).toBe(expected));

  it.each([
    ["an answer's Markdown shows as its words", "## The **borrow** checker\n\n- keeps `refs` valid\n- see [docs](https://x.test/borrow)", "borrow", "The [borrow] checker • keeps refs valid • see docs"],
    ["emphasis markers go, an underscore inside a word stays", "use __snake_case__ names", "snake_case", "use [snake]_[case] names"],
    ["code keeps its characters", "```sh\nrm -rf *.tmp\n```", "tmp", "rm -rf *.[tmp]"],
    ["a table reads as cells", "| Name | Age |\n|---|---|\n| Ada | 36 |", "ada", "Name · Age [Ada] · 36"],
  ])("%s", (_, text, query, expected) => expect(marked(text, query, true)).toBe(expected));

  it("keeps a task's text as typed: only answers are read as Markdown", () => {
    expect(marked("compute 2*x*y and **this**", "")).toBe("compute 2*x*y and **this**");
  });

  it("cuts a long text around the first match and says so", () => {
    const text = `${"a ".repeat(200)}needle ${"b ".repeat(200)}`;
    const shown = marked(text, "needle");
    expect(shown.startsWith("…")).toBe(true);
    expect(shown.endsWith("…")).toBe(true);
    expect(shown).toContain("[needle]");
    expect(shown.length).toBeLessThan(180);
  });

  it("maps a decomposed match back onto the original characters", () => {
    const text = "cafe\u0301 time";
    expect(matchSpans(text, queryWords("café"))).toEqual([{ start: 0, end: 5 }]);
  });

  it("looks for the words only in the start of a long text", () => {
    const near = `${"a ".repeat(100)}needle ${"b ".repeat(SNIPPET_SCAN_CHARS)}`;
    expect(marked(near, "needle")).toContain("[needle]");
    const far = `${"a ".repeat(SNIPPET_SCAN_CHARS)}needle`;
    const shown = marked(far, "needle");
    expect(shown).not.toContain("[needle]");
    expect(shown.startsWith("a a")).toBe(true);
    expect(shown.endsWith("…")).toBe(true);
  });
});
