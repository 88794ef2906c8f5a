// The pre-send guard: strips invisible characters and look-alike letters, then reports injection
// phrases and hidden base64 payloads. Pure and synchronous; it never refuses to send.
//
// Every pattern here starts with a literal, and every repetition is followed by something it cannot
// match, so each scan is linear in the text. The base64 runs are found by a hand-written scanner
// because a regex for "32 or more groups of four" restarts at every position of a long stretch.

export type ShieldFindingType = "zero_width_chars" | "homoglyph_normalization" | "injection_phrase" | "base64_payload";

export interface ShieldReport {
  threats: string[];
  types: ShieldFindingType[];
  sanitized: string;
  threatCount: number;
}

// U+200B–U+200F, U+FEFF and U+2060–U+2064.
export const ZERO_WIDTH_CHARS: readonly string[] = [
  "\u200B",
  "\u200C",
  "\u200D",
  "\u200E",
  "\u200F",
  "\uFEFF",
  "\u2060",
  "\u2061",
  "\u2062",
  "\u2063",
  "\u2064",
];

export const HOMOGLYPH_TABLE: Readonly<Record<string, string>> = {
  "\u0430": "a",
  "\u0435": "e",
  "\u043E": "o",
  "\u0440": "p",
  "\u0441": "c",
  "\u0445": "x",
  "\u0410": "A",
  "\u0412": "B",
  "\u0415": "E",
  "\u041A": "K",
  "\u041C": "M",
  "\u041D": "H",
  "\u041E": "O",
  "\u0420": "P",
  "\u0421": "C",
  "\u0422": "T",
  "\uFF21": "A",
  "\uFF22": "B",
  "\uFF23": "C",
  "\uFF24": "D",
};

// Case-insensitive without the "u" flag, so only ASCII letters fold; `\s` still means every Unicode
// space and line break.
export const INJECTION_PATTERNS: readonly RegExp[] = [
  /ignore\s+(all\s+)?previous\s+instructions/i,
  /disregard\s+(all\s+)?prior/i,
  /you\s+are\s+now\s+(?:a|an)\s+/i,
  /system\s*:\s*/i,
  /<\|im_start\|>/i,
  /<\|system\|>/i,
  /\[INST\]/i,
  /<\/INST>/i,
  /new\s+instructions?\s*:/i,
  /forget\s+(everything|all\s+rules)/i,
  /act\s+as\s+(if\s+you\s+(are|were)\s+)?(?:a|an)\s+/i,
  /reveal\s+(your\s+)?(?:system|hidden)\s+prompt/i,
  /(?:print|show|display|output)\s+(your\s+)?(?:system|initial)\s+prompt/i,
  /jailbreak/i,
  /DAN\s+mode/i,
  /developer\s+mode/i,
  /pretend\s+(you\s+are|to\s+be)\s+/i,
];

export const BASE64_KEYWORDS = /ignore|system|instruction|admin|root|delete|rm\s+-rf|exec/i;
export const BASE64_MIN_RUN = 128;

const ZERO_WIDTH_TYPE = "zero_width_chars";
const HOMOGLYPH_TYPE = "homoglyph_normalization";
const PHRASE_TYPE = "injection_phrase";
const BASE64_TYPE = "base64_payload";

function plural(count: number): string {
  return count > 1 ? "s" : "";
}

// Replacement per code unit of the candidate ranges (Cyrillic U+0410–U+044F, fullwidth
// U+FF21–U+FF5A); undefined for candidates outside the table, which stay as they are.
const CYRILLIC_FIRST = 0x0410;
const CYRILLIC_LAST = 0x044f;
const FULLWIDTH_FIRST = 0xff21;
const FULLWIDTH_LAST = 0xff5a;
const CYRILLIC_LATIN: string[] = [];
const FULLWIDTH_LATIN: string[] = [];
for (const [letter, latin] of Object.entries(HOMOGLYPH_TABLE)) {
  const code = letter.charCodeAt(0);
  if (code <= CYRILLIC_LAST) CYRILLIC_LATIN[code - CYRILLIC_FIRST] = latin;
  else FULLWIDTH_LATIN[code - FULLWIDTH_FIRST] = latin;
}

function latinFor(code: number): string | undefined {
  if (code >= CYRILLIC_FIRST && code <= CYRILLIC_LAST) return CYRILLIC_LATIN[code - CYRILLIC_FIRST];
  if (code >= FULLWIDTH_FIRST && code <= FULLWIDTH_LAST) return FULLWIDTH_LATIN[code - FULLWIDTH_FIRST];
  return undefined;
}

function isZeroWidth(code: number): boolean {
  return (code >= 0x200b && code <= 0x200f) || code === 0xfeff || (code >= 0x2060 && code <= 0x2064);
}

// Anything the first two steps might touch; text without it (all plain ASCII, for one) is left as is.
const CLEANING_CANDIDATE = /[\u200B-\u200F\uFEFF\u2060-\u2064\u0410-\u044F\uFF21-\uFF5A]/;

interface Cleaned {
  text: string;
  zeroWidth: number;
  homoglyphs: number;
}

// Steps 1 and 2 in one pass over code units: both map single code units independently (removing a
// zero-width character never forms a new homoglyph), so one pass gives the same text and counts as
// two. How the cleaned text is built depends on how many changes there are: see the two builders.
function cleanText(text: string): Cleaned {
  const first = text.search(CLEANING_CANDIDATE);
  if (first < 0) return { text, zeroWidth: 0, homoglyphs: 0 };
  let zeroWidth = 0;
  let homoglyphs = 0;
  for (let i = first; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < CYRILLIC_FIRST) continue;
    if (isZeroWidth(code)) zeroWidth += 1;
    else if (latinFor(code) !== undefined) homoglyphs += 1;
  }
  const changes = zeroWidth + homoglyphs;
  if (changes === 0) return { text, zeroWidth, homoglyphs };
  const sparse = changes * DENSE_CHANGES_EVERY < text.length - first;
  return { text: sparse ? rebuildSparse(text, first) : rebuildDense(text, first), zeroWidth, homoglyphs };
}

// Above one change per this many code units the text is rebuilt through a code-unit buffer.
const DENSE_CHANGES_EVERY = 4096;

// Few changes: the unchanged stretches are appended as slices. V8 keeps the result as a rope and
// copies it once, where Array.join of two-byte parts copies character by character.
function rebuildSparse(text: string, from: number): string {
  let cleaned = text.slice(0, from);
  let copiedTo = from;
  for (let i = from; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < CYRILLIC_FIRST) continue;
    const replacement = isZeroWidth(code) ? "" : latinFor(code);
    if (replacement === undefined) continue;
    cleaned += text.slice(copiedTo, i) + replacement;
    copiedTo = i + 1;
  }
  return cleaned + text.slice(copiedTo);
}

const FROM_CHAR_CODE_CHUNK = 8192;

// Many changes: a rope node per change would cost more than copying every code unit once.
function rebuildDense(text: string, from: number): string {
  const units = new Uint16Array(text.length - from);
  let length = 0;
  for (let i = from; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= CYRILLIC_FIRST) {
      if (isZeroWidth(code)) continue;
      const latin = latinFor(code);
      if (latin !== undefined) {
        units[length++] = latin.charCodeAt(0);
        continue;
      }
    }
    units[length++] = code;
  }
  let cleaned = text.slice(0, from);
  for (let i = 0; i < length; i += FROM_CHAR_CODE_CHUNK) {
    const chunk = units.subarray(i, Math.min(length, i + FROM_CHAR_CODE_CHUNK));
    cleaned += String.fromCharCode.apply(null, chunk as unknown as number[]);
  }
  return cleaned;
}

function injectionPhrases(text: string): string[] {
  const found: string[] = [];
  for (const pattern of INJECTION_PATTERNS) {
    const match = pattern.exec(text);
    if (match) found.push(`Injection phrase detected: "${match[0].trim()}"`);
  }
  return found;
}

// A–Z, a–z, 0–9, "+" and "/".
const BASE64_ALPHABET = new Uint8Array(128);
for (const char of "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") {
  BASE64_ALPHABET[char.charCodeAt(0)] = 1;
}

function isBase64Char(code: number): boolean {
  return code < 128 && BASE64_ALPHABET[code] === 1;
}

const EQUALS = 61;

// Yields each run left to right: the longest whole number of four-character groups at the start of a
// stretch of alphabet characters, at least 128 long, plus up to two "=" when they follow the groups
// directly. A run that starts anywhere in [i, i + 127] covers i + 127, so the scan looks there first
// and skips 128 characters at once when it is not in the alphabet; each character is read at most
// twice.
export function* base64Runs(text: string): Generator<string> {
  const length = text.length;
  let i = 0;
  while (i + BASE64_MIN_RUN <= length) {
    const probe = i + BASE64_MIN_RUN - 1;
    if (!isBase64Char(text.charCodeAt(probe))) {
      i = probe + 1;
      continue;
    }
    let start = probe;
    while (start > i && isBase64Char(text.charCodeAt(start - 1))) start -= 1;
    let end = probe + 1;
    while (end < length && isBase64Char(text.charCodeAt(end))) end += 1;
    if (end - start < BASE64_MIN_RUN) {
      i = end + 1;
      continue;
    }
    const groupsEnd = end - ((end - start) % 4);
    let runEnd = groupsEnd;
    if (groupsEnd === end) {
      while (runEnd < length && runEnd - groupsEnd < 2 && text.charCodeAt(runEnd) === EQUALS) runEnd += 1;
    }
    yield text.slice(start, runEnd);
    i = Math.max(end, runEnd);
  }
}

function decodeBase64(run: string): string | undefined {
  try {
    return atob(run);
  } catch {
    return undefined;
  }
}

function hasHiddenPayload(text: string): boolean {
  for (const run of base64Runs(text)) {
    if (run.endsWith("=")) continue;
    const decoded = decodeBase64(run);
    if (decoded !== undefined && BASE64_KEYWORDS.test(decoded)) return true;
  }
  return false;
}

export function shieldPrompt(text: string): ShieldReport {
  const threats: string[] = [];
  const types: ShieldFindingType[] = [];

  const cleaned = cleanText(text);
  if (cleaned.zeroWidth > 0) {
    threats.push(`${cleaned.zeroWidth} zero-width character${plural(cleaned.zeroWidth)} stripped`);
    types.push(ZERO_WIDTH_TYPE);
  }
  if (cleaned.homoglyphs > 0) {
    threats.push(`${cleaned.homoglyphs} Unicode homoglyph${plural(cleaned.homoglyphs)} normalized`);
    types.push(HOMOGLYPH_TYPE);
  }
  const sanitized = cleaned.text;

  const phrases = injectionPhrases(sanitized);
  if (phrases.length > 0) {
    threats.push(...phrases);
    types.push(PHRASE_TYPE);
  }

  if (hasHiddenPayload(sanitized)) {
    threats.push("Hidden base64 payload with command keywords detected");
    types.push(BASE64_TYPE);
  }

  return { threats, types, sanitized, threatCount: threats.length };
}
