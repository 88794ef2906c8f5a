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
const ZERO_WIDTH = /[\u200B-\u200F\uFEFF\u2060-\u2064]/g;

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
// The candidate ranges: Cyrillic U+0410–U+044F and fullwidth U+FF21–U+FF5A.
const HOMOGLYPH_CANDIDATES = /[\u0410-\u044F\uFF21-\uFF5A]/g;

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

function stripZeroWidth(text: string): { text: string; count: number } {
  let count = 0;
  const stripped = text.replace(ZERO_WIDTH, () => {
    count += 1;
    return "";
  });
  return { text: stripped, count };
}

function normalizeHomoglyphs(text: string): { text: string; count: number } {
  let count = 0;
  const normalized = text.replace(HOMOGLYPH_CANDIDATES, (candidate) => {
    const latin = HOMOGLYPH_TABLE[candidate];
    if (latin === undefined) return candidate;
    count += 1;
    return latin;
  });
  return { text: normalized, count };
}

function injectionPhrases(text: string): string[] {
  const found: string[] = [];
  for (const pattern of INJECTION_PATTERNS) {
    const match = pattern.exec(text);
    if (match) found.push(`Injection phrase detected: "${match[0].trim()}"`);
  }
  return found;
}

function isBase64Char(code: number): boolean {
  return (
    (code >= 65 && code <= 90) || // A-Z
    (code >= 97 && code <= 122) || // a-z
    (code >= 48 && code <= 57) || // 0-9
    code === 43 || // +
    code === 47 // /
  );
}

const EQUALS = 61;

// Yields each run left to right: the longest whole number of four-character groups at the start of a
// stretch of alphabet characters, at least 128 long, plus up to two "=" when they follow the groups
// directly.
export function* base64Runs(text: string): Generator<string> {
  const length = text.length;
  let i = 0;
  while (i < length) {
    if (!isBase64Char(text.charCodeAt(i))) {
      i += 1;
      continue;
    }
    const start = i;
    while (i < length && isBase64Char(text.charCodeAt(i))) i += 1;
    const groupsEnd = start + (i - start) - ((i - start) % 4);
    if (groupsEnd - start < BASE64_MIN_RUN) continue;
    let end = groupsEnd;
    if (groupsEnd === i) {
      while (end < length && end - groupsEnd < 2 && text.charCodeAt(end) === EQUALS) end += 1;
      i = end;
    }
    yield text.slice(start, end);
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

  const zeroWidth = stripZeroWidth(text);
  if (zeroWidth.count > 0) {
    threats.push(`${zeroWidth.count} zero-width character${plural(zeroWidth.count)} stripped`);
    types.push(ZERO_WIDTH_TYPE);
  }

  const homoglyphs = normalizeHomoglyphs(zeroWidth.text);
  if (homoglyphs.count > 0) {
    threats.push(`${homoglyphs.count} Unicode homoglyph${plural(homoglyphs.count)} normalized`);
    types.push(HOMOGLYPH_TYPE);
  }
  const sanitized = homoglyphs.text;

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
