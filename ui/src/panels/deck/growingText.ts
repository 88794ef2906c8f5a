// A growing answer kept in the page by hand, not by React: each frame appends the new text to one text
// node at the end. Lines that can no longer change move into blocks of their own ("settled" lines), so a
// frame lays out only the last few lines, not the whole answer again. Lines break greedily from the
// start, so appended text only changes the last lines: the last, and the one before it, which the last
// word can go back up to once the cursor after it no longer holds it down. The settled blocks end
// exactly where their lines ended, so the text wraps as it would as one paragraph, as long as the width stays; when it changes, all of it is put
// back into one paragraph. Settled lines are grouped in chunks, so a frame's layout steps over a few
// chunks, not every line of a long answer.

const LINES_PER_CHUNK = 16;
// Finding where lines fall takes a few dozen position reads: the tail is measured once it has this many
// lines, and all but its last two settle then.
const SETTLE_AT_LINES = 4;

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
  // Where the tail's settled lines end by the page's last layout (an offset into `shown`).
  settleAt?: number;
  width?: number;
  // The height of a line, when the page gives it in pixels.
  lineHeight?: number;
}

export function createGrowingText(root: HTMLElement, cursor: HTMLElement): GrowingText {
  const doc = root.ownerDocument;
  const tail = doc.createElement("div");
  const tailText = doc.createTextNode("");
  tail.append(tailText, cursor);
  root.replaceChildren(tail);
  const lineHeight = Number.parseFloat(doc.defaultView?.getComputedStyle(root).lineHeight ?? "");
  return { root, tail, tailText, cursor, shown: "", settled: 0, lineHeight: Number.isFinite(lineHeight) ? lineHeight : undefined };
}

// Shows `text`: only the new end is added when it continues what is shown, else all of it again.
export function showText(view: GrowingText, text: string): void {
  if (text === view.shown) return settle(view);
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

// Where the tail's lines that can no longer change end, as an offset into its text, from the laid-out
// page: the start of the line before the last (0 while there is none, undefined when it cannot tell).
// Not the last line's start: the answer's last word sits against the cursor, can wrap with it onto the
// last line, and goes back up once the text goes on. Called after layout (from a resize observer), when
// reading positions costs nothing.
export function settledEnd(view: GrowingText): number | undefined {
  const node = view.tailText;
  if (node.length === 0) return 0;
  const range = node.ownerDocument.createRange();
  const boxOf = (at: number): DOMRect => {
    range.setStart(node, at);
    range.setEnd(node, at + 1);
    return range.getBoundingClientRect();
  };
  const middleOf = (box: DOMRect): number => (box.top + box.bottom) / 2;
  // The start of the line whose middle is `middle`, among the first `end` characters: the first one
  // whose box ends below it. Lines only go down, so a binary search finds it.
  const lineStart = (end: number, middle: number): number | undefined => {
    let low = 0;
    let high = end;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (boxOf(mid).bottom <= middle) low = mid + 1;
      else high = mid;
    }
    if (low === end) return undefined;
    if (low === 0) return 0;
    // A character the page reports no box for could mislead the search: settle only on a clean edge.
    const first = boxOf(low);
    if (boxOf(low - 1).bottom > middle || first.height === 0 || first.bottom <= middle) return undefined;
    return isLowSurrogate(node.data.charCodeAt(low)) ? undefined : low;
  };
  const last = lineStart(node.length, middleOf(view.cursor.getBoundingClientRect()));
  if (last === undefined || last === 0) return last;
  return lineStart(last, middleOf(boxOf(last - 1)));
}

const isLowSurrogate = (code: number): boolean => code >= 0xdc00 && code <= 0xdfff;

// After a layout: remembers where the tail's settled lines end, for the next text to move them out.
// A new width wraps the settled blocks differently from one paragraph, so they go back into it.
export function afterLayout(view: GrowingText, width: number): void {
  if (view.width !== undefined && width !== view.width) unsettle(view);
  view.width = width;
  if (view.lineHeight !== undefined && view.tail.getBoundingClientRect().height < SETTLE_AT_LINES * view.lineHeight - 1) return;
  const end = settledEnd(view);
  if (end !== undefined && end > 0) view.settleAt = view.settled + end;
}
