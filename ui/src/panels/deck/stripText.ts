import { markdownToPlainText } from "../../state/plainText";

// How much of an answer a strip lays out. The strip's box is four lines tall and Expand shows the
// whole answer; laying out megabytes in it, or a word of a hundred thousand letters, held the window's
// thread for seconds at every frame of a stream.
export const STRIP_TEXT_MAX_CHARS = 8 * 1024;

// The start of `text` a strip shows, never cut between the halves of a character, and whether there is more.
export function stripText(text: string): { shown: string; more: boolean } {
  if (text.length <= STRIP_TEXT_MAX_CHARS) return { shown: text, more: false };
  const end = /[\ud800-\udbff]/.test(text[STRIP_TEXT_MAX_CHARS - 1]) ? STRIP_TEXT_MAX_CHARS - 1 : STRIP_TEXT_MAX_CHARS;
  return { shown: text.slice(0, end), more: true };
}

export const STRIP_MORE_NOTE = "… EXPAND TO READ ALL OF IT";

// What a strip shows of an answer that has ended: its start, as plain text without the Markdown syntax
// (while it streams, the box shows the text as it comes).
export function finishedStripText(text: string): { shown: string; more: boolean } {
  const { shown, more } = stripText(text);
  return { shown: markdownToPlainText(shown), more };
}
