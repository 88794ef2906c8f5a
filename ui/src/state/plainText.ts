// An answer's Markdown as the plain text a person reads: the words without the syntax. Headings lose
// their #, emphasis its markers, list bullets become "•", code fences go (their code stays as written),
// links and images show their text, and a table's rows read as cells between " · ". Where a strip's
// box or a history snippet shows an answer in a few lines, raw syntax is noise.
//
// Deliberately small and line by line, not the compare view's parser: the strips are in the start-up
// script, which must not carry a Markdown parser, and the history lists fifty snippets on every key
// press. It follows CommonMark where that decides what a reader sees (which `*` and `_` are emphasis,
// code spans, escapes, fences) and leaves what it does not recognise as written: plain text is always
// a safe answer.

// Between a table row's cells.
export const CELL_SEPARATOR = " · ";

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const QUOTE_MARK = /^ {0,3}> ?/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const SETEXT_EQUALS = /^ {0,3}=+[ \t]*$/;
const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const ATX_HEADING = /^ {0,3}#{1,6}(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const BULLET_ITEM = /^([ \t]*)[-*+][ \t]+(.*)$/;
const ORDERED_ITEM = /^([ \t]*)(\d{1,9}[.)])[ \t]+(.*)$/;
const TASK_BOX = /^\[([ xX])\][ \t]+/;
const LINK_DEFINITION = /^ {0,3}\[(?!\^)(?:[^\[\]\\]|\\.)+\]:[ \t]*\S/;
const FOOTNOTE_DEFINITION = /^ {0,3}\[\^((?:[^\[\]\\\s]|\\.)+)\]:[ \t]*(.*)$/;

interface Fence {
  mark: string;
  length: number;
  indent: number;
  // Block quote markers in front of the fence, which every line of its code carries too.
  quotes: number;
}

// Block quote markers taken off the front of `line`, and how many there were.
function unquoted(line: string): { text: string; quotes: number } {
  let text = line;
  let quotes = 0;
  for (let mark = QUOTE_MARK.exec(text); mark; mark = QUOTE_MARK.exec(text)) {
    text = text.slice(mark[0].length);
    quotes++;
  }
  return { text, quotes };
}

function dropQuotes(line: string, count: number): string {
  let text = line;
  for (let at = 0; at < count; at++) {
    const mark = QUOTE_MARK.exec(text);
    if (!mark) break;
    text = text.slice(mark[0].length);
  }
  return text;
}

const hasPipe = (line: string): boolean => line.includes("|") && splitCells(line) !== undefined;

export function markdownToPlainText(markdown: string): string {
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  const out: string[] = [];
  let fence: Fence | undefined;
  let inTable = false;
  let paragraph = false;
  for (let at = 0; at < lines.length; at++) {
    const raw = lines[at];
    if (fence) {
      const line = dropQuotes(raw, fence.quotes);
      const close = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
      if (close && close[1][0] === fence.mark && close[1].length >= fence.length) fence = undefined;
      else out.push(line.replace(new RegExp(`^ {0,${fence.indent}}`), ""));
      continue;
    }
    const { text: line, quotes } = unquoted(raw);
    const open = FENCE_OPEN.exec(line);
    if (open && !(open[1][0] === "`" && open[2].includes("`"))) {
      fence = { mark: open[1][0], length: open[1].length, indent: line.length - line.trimStart().length, quotes };
      paragraph = false;
      continue;
    }
    if (line.trim() === "") {
      inTable = false;
      paragraph = false;
      out.push("");
      continue;
    }
    if (inTable && hasPipe(line)) {
      out.push(tableRow(line));
      continue;
    }
    inTable = false;
    const next = at + 1 < lines.length ? unquoted(lines[at + 1]).text : "";
    if (hasPipe(line) && next.includes("|") && TABLE_DELIMITER.test(next) && !TABLE_DELIMITER.test(line)) {
      out.push(tableRow(line));
      inTable = true;
      at++;
      paragraph = false;
      continue;
    }
    // A rule, or the line under a heading written as underlined text.
    if (THEMATIC_BREAK.test(line) || (paragraph && SETEXT_EQUALS.test(line))) {
      paragraph = false;
      out.push("");
      continue;
    }
    const heading = ATX_HEADING.exec(line);
    if (heading) {
      out.push(inline(heading[1] ?? ""));
      paragraph = false;
      continue;
    }
    if (LINK_DEFINITION.test(line) && !paragraph) continue;
    const footnote = FOOTNOTE_DEFINITION.exec(line);
    if (footnote) {
      out.push(`[${footnote[1]}] ${inline(footnote[2])}`);
      paragraph = true;
      continue;
    }
    out.push(listItem(line) ?? inline(hardBreakless(line)));
    paragraph = true;
  }
  return out.join("\n").replace(/\n{3,}/g, "\n\n").replace(/^\n+|\n+$/g, "");
}

// A trailing backslash or two spaces only break the line, which the line's end already does.
function hardBreakless(line: string): string {
  return line.replace(/(?:\\| {2,})$/, "");
}

function listItem(line: string): string | undefined {
  const bullet = BULLET_ITEM.exec(line);
  if (bullet) {
    const box = TASK_BOX.exec(bullet[2]);
    const rest = box ? bullet[2].slice(box[0].length) : bullet[2];
    const mark = box ? (box[1] === " " ? "☐ " : "☑ ") : "";
    return `${bullet[1]}• ${mark}${inline(hardBreakless(rest))}`;
  }
  const ordered = ORDERED_ITEM.exec(line);
  if (ordered) return `${ordered[1]}${ordered[2]} ${inline(hardBreakless(ordered[3]))}`;
  return undefined;
}

// A table row's cells, split at pipes that are neither escaped nor inside code; undefined without one.
function splitCells(line: string): string[] | undefined {
  const cells: string[] = [];
  let cell = "";
  let found = false;
  for (let at = 0; at < line.length; at++) {
    const char = line[at];
    if (char === "\\" && at + 1 < line.length) {
      cell += line.slice(at, at + 2);
      at++;
    } else if (char === "`") {
      const run = "`".repeat(runLength(line, at));
      const close = line.indexOf(run, at + run.length);
      const end = close < 0 ? at + run.length : close + run.length;
      cell += line.slice(at, end);
      at = end - 1;
    } else if (char === "|") {
      cells.push(cell);
      cell = "";
      found = true;
    } else {
      cell += char;
    }
  }
  cells.push(cell);
  if (!found) return undefined;
  if (cells[0].trim() === "") cells.shift();
  if (cells.length > 0 && cells[cells.length - 1].trim() === "") cells.pop();
  return cells;
}

function tableRow(line: string): string {
  // In a table an escaped pipe is a pipe, even inside code.
  return (splitCells(line) ?? [line]).map((cell) => inline(cell.trim().replace(/\\\|/g, "|"))).join(CELL_SEPARATOR);
}

type Piece = { text: string } | Delimiter;

interface Delimiter {
  char: "*" | "_" | "~";
  count: number;
  canOpen: boolean;
  canClose: boolean;
}

const AUTOLINK = /<([a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^\s<>]*|[^\s<>@]+@[^\s<>@]+)>/y;
// Characters that may start inline syntax; a line without any is already plain.
const INLINE_SYNTAX = /[\\`<!\[*_~&]/;
const SYNTAX_START = /[\\`<!\[*_~]/g;
const ESCAPABLE = /[!-/:-@[-`{-~]/;
const isSpace = (char: string): boolean => char === "" || /\s/u.test(char);
const isPunctuation = (char: string): boolean => /[\p{P}\p{S}]/u.test(char);
const ENTITIES: Readonly<Record<string, string>> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&(?:#(\d{1,7})|#[xX]([0-9a-fA-F]{1,6})|([a-z]+));/g, (whole, decimal?: string, hex?: string, name?: string) => {
    if (name !== undefined) return ENTITIES[name] ?? whole;
    const code = decimal !== undefined ? Number.parseInt(decimal, 10) : Number.parseInt(hex!, 16);
    return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : "\ufffd";
  });
}

// Where the bracket opened at `open` closes, brackets inside counted and escapes and code skipped; -1 if it does not.
function closingBracket(text: string, open: number, openChar: string, closeChar: string): number {
  let depth = 0;
  for (let at = open; at < text.length; at++) {
    const char = text[at];
    if (char === "\\") at++;
    else if (char === "`") {
      const run = "`".repeat(runLength(text, at));
      const close = text.indexOf(run, at + run.length);
      if (close >= 0) at = close + run.length - 1;
      else at += run.length - 1;
    } else if (char === openChar) depth++;
    else if (char === closeChar && --depth === 0) return at;
  }
  return -1;
}

// One line's inline Markdown as text: code spans as written, escapes resolved, links and images as their
// text, and the emphasis and strikethrough markers that pair up dropped.
function inline(text: string): string {
  if (!INLINE_SYNTAX.test(text)) return text;
  const pieces: Piece[] = [];
  let plain = "";
  const flush = (): void => {
    if (plain !== "") pieces.push({ text: decodeEntities(plain) });
    plain = "";
  };
  for (let at = 0; at < text.length; at++) {
    // Straight to the next character that may start syntax.
    SYNTAX_START.lastIndex = at;
    const next = SYNTAX_START.exec(text);
    if (!next) {
      plain += text.slice(at);
      break;
    }
    plain += text.slice(at, next.index);
    at = next.index;
    const char = text[at];
    if (char === "\\" && at + 1 < text.length && ESCAPABLE.test(text[at + 1])) {
      flush();
      pieces.push({ text: text[at + 1] });
      at++;
      continue;
    }
    if (char === "`") {
      const run = "`".repeat(runLength(text, at));
      const close = findCodeClose(text, at + run.length, run.length);
      if (close < 0) {
        // A run without its match is literal backticks.
        plain += run;
        at += run.length - 1;
      } else {
        flush();
        pieces.push({ text: codeSpan(text.slice(at + run.length, close)) });
        at = close + run.length - 1;
      }
      continue;
    }
    if (char === "<") {
      AUTOLINK.lastIndex = at;
      const autolink = AUTOLINK.exec(text);
      if (autolink) {
        flush();
        pieces.push({ text: autolink[1] });
        at += autolink[0].length - 1;
        continue;
      }
    }
    const image = char === "!" && text[at + 1] === "[";
    if (char === "[" || image) {
      const start = image ? at + 1 : at;
      const link = linkAt(text, start);
      if (link) {
        flush();
        pieces.push({ text: link.footnote ? "" : inline(link.label) });
        at = link.end - 1;
        continue;
      }
    }
    if (char === "*" || char === "_" || char === "~") {
      const count = runLength(text, at);
      flush();
      pieces.push(delimiter(char, count, text[at - 1] ?? "", text[at + count] ?? ""));
      at += count - 1;
      continue;
    }
    plain += char;
  }
  flush();
  pairEmphasis(pieces);
  return pieces.map((piece) => ("text" in piece ? piece.text : piece.char.repeat(piece.count))).join("");
}

// How many times the character at `at` repeats from there.
function runLength(text: string, at: number): number {
  let end = at + 1;
  while (end < text.length && text[end] === text[at]) end++;
  return end - at;
}

function findCodeClose(text: string, from: number, length: number): number {
  for (let at = from; at < text.length; at++) {
    if (text[at] !== "`") continue;
    const run = "`".repeat(runLength(text, at));
    if (run.length === length) return at;
    at += run.length - 1;
  }
  return -1;
}

// A code span's text: one space each side dropped when both are there and it is not all spaces.
function codeSpan(content: string): string {
  return content.length > 2 && content.startsWith(" ") && content.endsWith(" ") && content.trim() !== "" ? content.slice(1, -1) : content;
}

// A link or image at `open` (its "["): inline "[text](dest)", full or collapsed reference "[text][ref]",
// or a footnote call "[^1]". A bare "[text]" stays as written: whether it is a link depends on a
// definition elsewhere, and the brackets read fine.
function linkAt(text: string, open: number): { label: string; end: number; footnote: boolean } | undefined {
  const close = closingBracket(text, open, "[", "]");
  if (close < 0) return undefined;
  const label = text.slice(open + 1, close);
  if (/^\^[^\s\]]+$/.test(label)) return { label, end: close + 1, footnote: true };
  const after = text[close + 1];
  if (after === "(") {
    const end = closingBracket(text, close + 1, "(", ")");
    if (end >= 0) return { label, end: end + 1, footnote: false };
  } else if (after === "[") {
    const end = closingBracket(text, close + 1, "[", "]");
    if (end >= 0) return { label, end: end + 1, footnote: false };
  }
  return undefined;
}

// Whether a run of markers can open or close emphasis, from the characters on its two sides.
function delimiter(char: "*" | "_" | "~", count: number, before: string, after: string): Delimiter {
  const leftFlanking = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
  const rightFlanking = !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
  if (char === "_") {
    // Inside a word (snake_case) an underscore is a letter.
    return { char, count, canOpen: leftFlanking && (!rightFlanking || isPunctuation(before)), canClose: rightFlanking && (!leftFlanking || isPunctuation(after)) };
  }
  if (char === "~" && count > 2) return { char, count, canOpen: false, canClose: false };
  return { char, count, canOpen: leftFlanking, canClose: rightFlanking };
}

// Each closer takes the nearest opener of its kind before it; markers that pair are dropped, markers
// between a pair can no longer pair across it, and the rest stay as written.
function pairEmphasis(pieces: Piece[]): void {
  for (let closerAt = 0; closerAt < pieces.length; closerAt++) {
    const closer = pieces[closerAt];
    if ("text" in closer || !closer.canClose) continue;
    for (let openerAt = closerAt - 1; openerAt >= 0 && closer.count > 0; openerAt--) {
      const opener = pieces[openerAt];
      if ("text" in opener || opener.char !== closer.char || !opener.canOpen || opener.count === 0) continue;
      if (closer.char === "~" && opener.count !== closer.count) continue;
      const used = closer.char === "~" ? closer.count : Math.min(2, opener.count, closer.count);
      opener.count -= used;
      closer.count -= used;
      for (let between = openerAt + 1; between < closerAt; between++) {
        const piece = pieces[between];
        if (!("text" in piece)) {
          piece.canOpen = false;
          piece.canClose = false;
        }
      }
      // The same opener may give more (***a*** is both strong and emphasis).
      openerAt++;
    }
  }
}
