// An answer cut into the parts the compare view renders: top-level Markdown blocks, each parsed and
// rendered on its own so that a streaming answer re-parses only its last, growing block, and the plain
// text past the Markdown cap. The answer is untrusted: the Markdown parser's time grows with the square
// of nesting and its renderer recurses once per level, so blocks past these limits show as plain text
// before any parser sees them.

// The most of an answer rendered as Markdown; the rest shows as plain text.
export const MARKDOWN_MAX_CHARS = 256 * 1024;
// One block past this shows as plain text: a block is parsed in one piece.
export const MARKDOWN_MAX_BLOCK_CHARS = 16 * 1024;
// The growing last block of a streaming answer is parsed again each time it grows; past this it shows
// as plain text until it is complete.
export const MARKDOWN_STREAMING_BLOCK_CHARS = 4 * 1024;
// Containers (block quotes and list items) open on one line, two columns of indentation before a list
// marker counting as one.
export const MARKDOWN_MAX_NESTING = 16;
// Emphasis, strike-through and brackets open at once within one paragraph.
export const MARKDOWN_MAX_INLINE_NESTING = 16;
// Every row of a table has as many cells as its head: a wide head over many short rows multiplies.
export const MARKDOWN_MAX_TABLE_COLUMNS = 64;

export interface AnswerBlock {
  text: string;
  // Past a limit: shown as its text.
  plain: boolean;
  // Ends inside a code fence that has not closed (only the last block can).
  openFence: boolean;
}

interface Fence {
  marker: string;
  length: number;
  // Opened inside a quote or list item, which a line back at the margin after a blank line ends.
  nested: boolean;
}

interface LineStart {
  // Containers the line opens or continues, indentation before a list marker counted.
  depth: number;
  // The line after its indentation and container markers.
  content: string;
  listItem: boolean;
}

const LIST_MARKER = /^(?:[-+*]|\d{1,9}[.)])(?=[ \t]|$)/;
const FENCE_OPEN = /^(`{3,}|~{3,})(.*)$/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
const TABLE_DELIMITER_ROW = /^\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

function columnsOf(whitespace: string): number {
  let columns = 0;
  for (const character of whitespace) columns = character === "\t" ? columns + 4 - (columns % 4) : columns + 1;
  return columns;
}

function lineStart(line: string): LineStart {
  let at = 0;
  let depth = 0;
  let listItem = false;
  for (;;) {
    const indent = /^[ \t]*/.exec(line.slice(at))![0];
    const after = at + indent.length;
    if (line[after] === ">" && depth <= MARKDOWN_MAX_NESTING) {
      depth += 1;
      at = after + 1;
      continue;
    }
    const marker = LIST_MARKER.exec(line.slice(after, after + 11));
    // Past the limit the depth no longer matters, and a line of thousands of markers reads in one step.
    if (!marker || depth > MARKDOWN_MAX_NESTING) return { depth, content: line.slice(after), listItem };
    depth += 1 + Math.floor(columnsOf(indent) / 2);
    listItem = true;
    at = after + marker[0].length;
  }
}

function closesFence(content: string, fence: Fence): boolean {
  const match = /^(`{3,}|~{3,})[ \t]*$/.exec(content);
  return match !== null && match[1][0] === fence.marker && match[1].length >= fence.length;
}

function openedFence(content: string, nested: boolean): Fence | undefined {
  const match = FENCE_OPEN.exec(content);
  if (!match || (match[1][0] === "`" && match[2].includes("`"))) return undefined;
  return { marker: match[1][0], length: match[1].length, nested };
}

const isSpace = (character: string | undefined): boolean => character === undefined || /\s/.test(character);
const isPunctuation = (character: string | undefined): boolean => character !== undefined && /[\p{P}\p{S}]/u.test(character);

// How deeply emphasis, strike-through and brackets nest within one paragraph, read the way the
// parser decides whether a run of delimiters may open or close. An estimate: what matters is that deep
// nesting is never missed, and that ordinary prose stays well under the limit.
class InlineNesting {
  private emphasis = 0;
  private brackets = 0;
  deepest = 0;

  endParagraph(): void {
    this.emphasis = 0;
    this.brackets = 0;
  }

  read(text: string): void {
    for (let at = 0; at < text.length; at++) {
      const character = text[at];
      if (character === "\\") {
        at += 1;
      } else if (character === "`") {
        at = this.afterCodeSpan(text, at);
      } else if (character === "[") {
        this.brackets += 1;
      } else if (character === "]") {
        this.brackets = Math.max(0, this.brackets - 1);
      } else if (character === "*" || character === "_" || character === "~") {
        at = this.readDelimiters(text, at);
      }
      this.deepest = Math.max(this.deepest, this.emphasis + this.brackets);
    }
  }

  // The index of the last character of the code span starting at `at`, or of its opening run when it
  // does not close on this line; nothing inside a code span is Markdown.
  private afterCodeSpan(text: string, at: number): number {
    let end = at;
    while (text[end + 1] === "`") end += 1;
    const run = text.slice(at, end + 1);
    for (let from = end + 1; ; ) {
      const found = text.indexOf(run, from);
      if (found < 0) return end;
      let after = found + run.length;
      if (text[after] !== "`") return after - 1;
      while (text[after] === "`") after += 1;
      from = after;
    }
  }

  private readDelimiters(text: string, at: number): number {
    const marker = text[at];
    let end = at;
    while (text[end + 1] === marker) end += 1;
    const before = text[at - 1];
    const after = text[end + 1];
    const leftFlanking = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
    const rightFlanking = !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
    const canOpen = leftFlanking && (marker !== "_" || !rightFlanking || isPunctuation(before));
    const canClose = rightFlanking && (marker !== "_" || !leftFlanking || isPunctuation(after));
    // `***` opens emphasis and strong emphasis at once.
    const levels = marker === "~" ? 1 : Math.ceil((end - at + 1) / 2);
    if (canClose && this.emphasis > 0) this.emphasis = Math.max(0, this.emphasis - levels);
    else if (canOpen) this.emphasis += levels;
    return end;
  }
}

// Reads one block's lines for the limits as they come, tracking code fences, whose lines are code.
class BlockReader {
  fence: Fence | undefined;
  private depth = 0;
  private columns = 0;
  private readonly inline = new InlineNesting();

  read(line: string): void {
    if (this.fence && !this.fence.nested) {
      if (closesFence(/^ {0,3}(.*)$/.exec(line)![1], this.fence)) this.fence = undefined;
      return;
    }
    const start = lineStart(line);
    if (this.fence) {
      if (closesFence(start.content, this.fence)) this.fence = undefined;
      return;
    }
    this.depth = Math.max(this.depth, start.depth);
    const fence = openedFence(start.content, start.depth > 0 || /^ {4}/.test(line));
    if (fence) {
      this.fence = fence;
      this.inline.endParagraph();
      return;
    }
    if (start.content.trim() === "" || start.listItem || HEADING.test(start.content)) this.inline.endParagraph();
    if (TABLE_DELIMITER_ROW.test(start.content) && start.content.includes("|")) {
      this.columns = Math.max(this.columns, start.content.replace(/^\||\|[ \t]*$/g, "").split("|").length);
    }
    this.inline.read(start.content);
  }

  // A line back at the margin after a blank one ends any quote or list item, and a fence opened in one.
  leaveContainers(): void {
    if (this.fence?.nested) this.fence = undefined;
  }

  pastLimits(): boolean {
    return this.depth > MARKDOWN_MAX_NESTING || this.inline.deepest > MARKDOWN_MAX_INLINE_NESTING || this.columns > MARKDOWN_MAX_TABLE_COLUMNS;
  }
}

// Top-level blocks of `text`: a block begins at a line back at the left margin after a blank line,
// outside a code fence that began at the margin. Nothing that follows a blank line at the margin can
// belong to what came before it, except the next item of a list, which becomes a list of its own.
function splitBlocks(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  let start = 0;
  let reader = new BlockReader();
  let afterBlank = false;
  // Blank lines before the first block join it, so the blocks put together are the text again.
  const close = (end: number): void => {
    const block = text.slice(start, end);
    if (block.trim() === "") return;
    blocks.push({ text: block, plain: block.length > MARKDOWN_MAX_BLOCK_CHARS || reader.pastLimits(), openFence: reader.fence !== undefined });
    start = end;
    reader = new BlockReader();
  };
  for (let at = 0; at < text.length; ) {
    const newline = text.indexOf("\n", at);
    const end = newline < 0 ? text.length : newline + 1;
    const line = text.slice(at, newline < 0 ? end : newline).replace(/\r$/, "");
    const blank = line.trim() === "";
    if (afterBlank && !blank && !/^[ \t]/.test(line) && !(reader.fence && !reader.fence.nested)) {
      reader.leaveContainers();
      if (!reader.fence) close(at);
    }
    reader.read(line);
    afterBlank = blank;
    at = end;
  }
  close(text.length);
  return blocks;
}

// The Markdown part's blocks. Text only ever added at the end leaves every block but the last as it
// was, so a streaming answer splits again from its last block only.
function markdownBlocks(markdown: string, before: AnswerParts | undefined): AnswerBlock[] {
  const settled = before && before.rest === "" && markdown.startsWith(before.source) ? before.blocks.slice(0, -1) : [];
  const from = settled.reduce((length, block) => length + block.text.length, 0);
  return [...settled, ...splitBlocks(markdown.slice(from))];
}

export interface AnswerParts {
  source: string;
  blocks: AnswerBlock[];
  // The text past the Markdown cap.
  rest: string;
}

// The answer as blocks of Markdown, and past MARKDOWN_MAX_CHARS the rest as text. The block that
// crosses the cap goes to the rest whole. While the answer streams, its last block is still growing.
// `before`: the parts of an earlier text of the same answer, whose settled blocks are kept.
export function answerParts(source: string, streaming: boolean, before?: AnswerParts): AnswerParts {
  const capped = source.length > MARKDOWN_MAX_CHARS;
  const blocks = markdownBlocks(capped ? source.slice(0, MARKDOWN_MAX_CHARS) : source, before);
  let rest = "";
  if (capped) {
    const crossing = blocks.pop();
    rest = crossing === undefined ? source : source.slice(blocks.reduce((length, block) => length + block.text.length, 0));
  }
  const last = blocks.at(-1);
  if (streaming && rest === "" && last && last.text.length > MARKDOWN_STREAMING_BLOCK_CHARS) blocks[blocks.length - 1] = { ...last, plain: true };
  return { source, blocks, rest };
}
