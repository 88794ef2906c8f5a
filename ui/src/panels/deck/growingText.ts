// A growing answer kept in the page by hand, not by React: each frame appends the new text to one text
// node at the end. Lines that can no longer change move into blocks of their own ("settled" lines), so a
// frame lays out only the last line or two, not the whole answer again. A line can no longer change
// once a line follows it: lines break greedily from the start, so appended text only ever extends the
// last line or opens new ones. The settled blocks end exactly where their lines ended, so the text
// wraps as it would as one paragraph, as long as the width stays; when it changes, all of it is put
// back into one paragraph. Settled lines are grouped in chunks, so a frame's layout steps over a few
// chunks, not every line of a long answer.

const LINES_PER_CHUNK = 16;

export interface GrowingText {
  root: HTMLElement;
  // The block with the lines still growing: the tail's text, then the cursor.
  tail: HTMLElement;
  // The chunk that takes the next settled lines.
  chunk?: HTMLElement;
  tailText: Text;
  cursor: HTMLElement;
  // The text shown, and how much of it is settled in blocks before the tail.
  shown: string;
  settled: number;
  // Where the tail's last line started when the page last laid it out (an offset into `shown`).
  settleAt?: number;
  width?: number;
}

export function createGrowingText(root: HTMLElement, cursor: HTMLElement): GrowingText {
  const doc = root.ownerDocument;
  const tail = doc.createElement("div");
  const tailText = doc.createTextNode("");
  tail.append(tailText, cursor);
  root.replaceChildren(tail);
  return { root, tail, tailText, cursor, shown: "", settled: 0 };
}

// Shows `text`: only the new end is added when it continues what is shown, else all of it again.
export function showText(view: GrowingText, text: string): void {
  if (text.length >= view.shown.length && text.startsWith(view.shown)) {
    if (text.length > view.shown.length) view.tailText.appendData(text.slice(view.shown.length));
  } else {
    unsettle(view);
    view.tailText.data = text;
  }
  view.shown = text;
  settle(view);
}

// Moves the tail's text before `settleAt` into a block of its own.
function settle(view: GrowingText): void {
  const at = view.settleAt;
  view.settleAt = undefined;
  if (at === undefined || at <= view.settled || at > view.shown.length) return;
  const doc = view.root.ownerDocument;
  const rest = view.tailText.splitText(at - view.settled);
  const block = doc.createElement("div");
  block.append(view.tailText);
  if (!view.chunk || view.chunk.childNodes.length >= LINES_PER_CHUNK) {
    view.chunk = doc.createElement("div");
    view.root.insertBefore(view.chunk, view.tail);
  }
  view.chunk.append(block);
  view.tailText = rest;
  view.settled = at;
}

// Puts every settled line back into the tail, as one paragraph.
export function unsettle(view: GrowingText): void {
  view.settleAt = undefined;
  if (view.settled === 0) return;
  view.tailText.data = view.shown;
  view.root.replaceChildren(view.tail);
  view.chunk = undefined;
  view.settled = 0;
}

// Where the last line of the tail starts, as an offset into its text, from the laid-out page; 0 while
// it has one line, undefined when it cannot tell. Called after layout (from a resize observer), when
// reading positions costs nothing.
export function lastLineStart(view: GrowingText): number | undefined {
  const node = view.tailText;
  if (node.length === 0) return 0;
  // The cursor sits on the last line; a character whose box ends above its middle is on a line before.
  const cursorBox = view.cursor.getBoundingClientRect();
  const lastMiddle = (cursorBox.top + cursorBox.bottom) / 2;
  const range = node.ownerDocument.createRange();
  const bottomOf = (at: number): number => {
    range.setStart(node, at);
    range.setEnd(node, at + 1);
    return range.getBoundingClientRect().bottom;
  };
  // The first character below the line before the last; lines only go down, so a binary search finds it.
  let low = 0;
  let high = node.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (bottomOf(mid) <= lastMiddle) low = mid + 1;
    else high = mid;
  }
  if (low === 0 || low === node.length) return low === 0 ? 0 : undefined;
  // A character the page reports no box for could mislead the search: settle only on a clean edge.
  const before = bottomOf(low - 1);
  range.setStart(node, low);
  range.setEnd(node, low + 1);
  const first = range.getBoundingClientRect();
  if (before > lastMiddle || first.height === 0 || first.bottom <= lastMiddle) return undefined;
  if (isLowSurrogate(node.data.charCodeAt(low))) return undefined;
  return low;
}

const isLowSurrogate = (code: number): boolean => code >= 0xdc00 && code <= 0xdfff;

// After a layout: remembers where the tail's settled lines end, for the next text to move them out.
// A new width wraps the settled blocks differently from one paragraph, so they go back into it.
export function afterLayout(view: GrowingText, width: number): void {
  if (view.width !== undefined && width !== view.width) unsettle(view);
  view.width = width;
  const start = lastLineStart(view);
  if (start !== undefined && start > 0) view.settleAt = view.settled + start;
}
