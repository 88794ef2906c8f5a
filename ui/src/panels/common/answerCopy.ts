// What the copy shortcuts take: an answer to the latest task, and the last fenced code block in it.
import { latestRun } from "../../console/latestRun";
import type { ConsoleState } from "../../state/types";
import type { RunAnswer } from "../../state/runAnswers";

// The focused channel's answer when it has one, else the first answer in the deck's order.
export function answerToCopy(state: ConsoleState, focusedChannel: string | undefined): RunAnswer | undefined {
  const answers = (latestRun(state)?.answers ?? []).filter((answer) => answer.text !== null && answer.text !== "");
  return answers.find((answer) => answer.channel === focusedChannel) ?? answers[0];
}

// The body of the last closed ``` or ~~~ fence (up to three spaces in), without its fences.
export function lastCodeBlock(markdown: string): string | undefined {
  let open: { marker: string; lines: string[] } | null = null;
  let last: string | undefined;
  for (const line of markdown.split(/\r?\n/)) {
    const fence = /^ {0,3}(`{3,}|~{3,})(.*)$/.exec(line);
    if (open) {
      if (fence && fence[1][0] === open.marker[0] && fence[1].length >= open.marker.length && fence[2].trim() === "") {
        last = open.lines.join("\n");
        open = null;
      } else {
        open.lines.push(line);
      }
    } else if (fence && !(fence[1][0] === "`" && fence[2].includes("`"))) {
      open = { marker: fence[1], lines: [] };
    }
  }
  return last;
}
