// Where a history query's words occur in a run's text, for marking them. Matching follows the store's
// search: case and diacritics ignored, every word whole except the last, which may be a word's start.
// The result is plain text parts, so an answer's text is never read as markup; an answer's Markdown
// shows as the words it renders, without its syntax.
import { markdownToPlainText } from "../../state/plainText";

export interface SnippetPart {
  text: string;
  hit: boolean;
}

// Letters and digits, with the marks that combine with them.
const WORD = /[\p{L}\p{N}][\p{L}\p{N}\p{M}]*/gu;

const ASCII = /^[\x00-\x7f]*$/;

// Case and diacritics dropped; most words are plain ASCII and need no decomposition.
function fold(word: string): string {
  if (ASCII.test(word)) return word.toLowerCase();
  return word.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

// The query's words, folded as the text is.
export function queryWords(query: string): string[] {
  return [...query.matchAll(WORD)].map((match) => fold(match[0])).filter((word) => word !== "");
}

interface Span {
  start: number;
  end: number;
}

// Spans (in the original text's UTF-16 offsets) of the words of `text` that match, each whole.
export function matchSpans(text: string, words: readonly string[]): Span[] {
  if (words.length === 0) return [];
  const last = words.length - 1;
  const spans: Span[] = [];
  for (const match of text.matchAll(WORD)) {
    const start = match.index ?? 0;
    const whole = fold(match[0]);
    const hit = words.some((word, i) => (i === last ? whole.startsWith(word) : whole === word));
    if (hit) spans.push({ start, end: start + match[0].length });
  }
  return spans;
}

// A snippet looks for its words in this much of a text's start, whatever the text's length: runs are
// listed on every key press, and an answer can be megabytes long.
export const SNIPPET_SCAN_CHARS = 4 * 1024;

// Answers already read as plain text, by their scanned start: the list is searched on every key press,
// and the same answers come back each time.
const plainAnswers = new Map<string, string>();
const PLAIN_ANSWERS_KEPT = 256;

function plainAnswer(markdown: string): string {
  let plain = plainAnswers.get(markdown);
  if (plain === undefined) {
    plain = markdownToPlainText(markdown);
    if (plainAnswers.size >= PLAIN_ANSWERS_KEPT) plainAnswers.delete(plainAnswers.keys().next().value!);
    plainAnswers.set(markdown, plain);
  }
  return plain;
}

// About `width` characters of `text` around its first match within its first SNIPPET_SCAN_CHARS, split
// into marked and plain parts. Without a match there, the text's start. `markdown`: the text is an
// answer, shown without its Markdown syntax.
export function snippetParts(text: string, words: readonly string[], width = 160, markdown = false): SnippetPart[] {
  const scanned = text.length > SNIPPET_SCAN_CHARS ? text.slice(0, SNIPPET_SCAN_CHARS).replace(/[\ud800-\udbff]$/, "") : text;
  const flat = (markdown ? plainAnswer(scanned) : scanned).replace(/\s+/g, " ").trim();
  const more = scanned.length < text.length;
  const spans = matchSpans(flat, words);
  const first = spans[0];
  const from = first ? Math.max(0, first.start - Math.floor(width / 3)) : 0;
  const to = Math.min(flat.length, from + width);
  const parts: SnippetPart[] = [];
  if (from > 0) parts.push({ text: "…", hit: false });
  let at = from;
  for (const span of spans) {
    if (span.end <= from || span.start >= to) continue;
    const start = Math.max(span.start, at);
    if (start > at) parts.push({ text: flat.slice(at, start), hit: false });
    const end = Math.min(span.end, to);
    parts.push({ text: flat.slice(start, end), hit: true });
    at = end;
  }
  if (at < to) parts.push({ text: flat.slice(at, to), hit: false });
  if (to < flat.length || more) parts.push({ text: "…", hit: false });
  return parts;
}
