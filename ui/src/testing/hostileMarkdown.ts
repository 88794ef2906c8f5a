// Answers a model could be made to give: each nests past what the renderer survives, or costs the
// parser time growing with the square of its size.
export const HOSTILE_MARKDOWN: readonly [string, string][] = [
  ["3000 nested quotes", ">".repeat(3000)],
  ["1500 nested list items on one line", "- ".repeat(1500)],
  ["3000 nested emphases", `${"*a ".repeat(3000)}x${" a*".repeat(3000)}`],
  ["3000 nested ordered lists", "1. ".repeat(3000)],
  ["1000 list levels by indentation", Array.from({ length: 1000 }, (_, level) => `${" ".repeat(2 * level)}- item`).join("\n")],
  ["quotes nested one per line", Array.from({ length: 500 }, (_, level) => `${">".repeat(level + 1)} x`).join("\n")],
  ["emphases opened across the lines of one quote", Array.from({ length: 500 }, () => "> *a").join("\n")],
  ["3000 nested link brackets", `${"[".repeat(3000)}a${"](b)".repeat(3000)}`],
  ["a table head of 5000 columns over 5000 short rows", `${"|a".repeat(5000)}|\n${"|-".repeat(5000)}|\n${"|\n".repeat(5000)}`],
];
