// The console's keyboard shortcuts, declared once: the window's key handler runs them, the sheet lists
// them, and each control shows its own in its tooltip and accessible name.
import { currentPlatform, type Platform } from "../../state/platform";

export type ShortcutId =
  | "focus-task"
  | "send"
  | "toggle-channel"
  | "compare"
  | "copy-answer"
  | "copy-code"
  | "retry-failed"
  | "page-dashboard"
  | "page-telemetry"
  | "page-history"
  | "page-profile"
  | "search-history"
  | "minimize"
  | "sheet";

// One key press. `mod` is ⌘ on macOS and Ctrl elsewhere. `code` names a physical key for Alt
// combinations, whose typed character differs by layout (⌥1 types "¡" on macOS).
export interface Chord {
  key?: string;
  code?: string;
  mod?: boolean;
  shift?: boolean;
  alt?: boolean;
  // What the sheet shows for this chord when it stands for a range (Alt+1…6).
  shown?: string;
}

export interface Shortcut {
  id: ShortcutId;
  label: string;
  chords: readonly Chord[];
  // Acted on by its control itself (the task field's Ctrl+Enter): listed, never run by the window.
  ownedByControl?: boolean;
  // Also acts while a dialog (the compare view) holds the focus.
  inDialogs?: boolean;
}

export const CHANNEL_SHORTCUT_COUNT = 6;

// Ctrl/⌘ combinations are kept off the editing keys (A, C, V, X, Z, Y) unless Shift is added; plain
// keys ("/", "?") act only outside text fields. KILL ALL has none: no chord is two keys apart from
// all of these, and a slip must never stop every channel.
export const SHORTCUTS: readonly Shortcut[] = [
  { id: "focus-task", label: "Focus the task", chords: [{ key: "/" }, { key: "l", mod: true }] },
  { id: "send", label: "Send the task", chords: [{ key: "Enter", mod: true }], ownedByControl: true },
  { id: "toggle-channel", label: "Pick or drop channel 1–6", chords: [{ code: "Digit1", alt: true, shown: "1…6" }] },
  { id: "compare", label: "Compare the answers", chords: [{ key: "c", mod: true, shift: true }] },
  { id: "copy-answer", label: "Copy the focused or last answer", chords: [{ key: "a", mod: true, shift: true }], inDialogs: true },
  { id: "copy-code", label: "Copy its last code block", chords: [{ key: "k", mod: true, shift: true }], inDialogs: true },
  { id: "retry-failed", label: "Retry the failed channels", chords: [{ key: "r", mod: true, shift: true }] },
  { id: "page-dashboard", label: "Go to DASH", chords: [{ key: "1", mod: true }] },
  { id: "page-telemetry", label: "Go to TELEM", chords: [{ key: "2", mod: true }] },
  { id: "page-history", label: "Go to HIST", chords: [{ key: "3", mod: true }] },
  { id: "page-profile", label: "Go to PROFILE", chords: [{ key: "4", mod: true }] },
  { id: "search-history", label: "Search history (on HIST)", chords: [{ key: "f", mod: true }] },
  { id: "minimize", label: "Minimize or expand", chords: [{ key: "m", mod: true, shift: true }] },
  { id: "sheet", label: "Show the shortcuts", chords: [{ key: "?" }, { key: "/", mod: true }] },
];

export interface ShortcutMatch {
  id: ShortcutId;
  // For toggle-channel: 0 for the first channel.
  index?: number;
}

type KeyEventLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "target">;

// Fields that own plain keys: typing "/" or "?" there types it.
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"].includes(target.type);
}

function modifiersMatch(chord: Chord, event: KeyEventLike, platform: Platform): boolean {
  const mod = platform === "mac" ? event.metaKey : event.ctrlKey;
  const other = platform === "mac" ? event.ctrlKey : event.metaKey;
  if (other || mod !== Boolean(chord.mod) || event.altKey !== Boolean(chord.alt)) return false;
  // A typed "?" needs Shift on most layouts; for plain characters Shift is part of the key.
  return chord.key !== undefined && !chord.mod && !chord.alt ? true : event.shiftKey === Boolean(chord.shift);
}

function channelIndex(event: KeyEventLike): number | undefined {
  const digit = /^Digit([1-9])$/.exec(event.code)?.[1];
  const index = digit === undefined ? -1 : Number(digit) - 1;
  return index >= 0 && index < CHANNEL_SHORTCUT_COUNT ? index : undefined;
}

function chordMatches(shortcut: Shortcut, chord: Chord, event: KeyEventLike, platform: Platform): ShortcutMatch | undefined {
  if (!modifiersMatch(chord, event, platform)) return undefined;
  if (shortcut.id === "toggle-channel") {
    const index = channelIndex(event);
    return index === undefined ? undefined : { id: shortcut.id, index };
  }
  if (chord.code !== undefined) return event.code === chord.code ? { id: shortcut.id } : undefined;
  // Shift turns "c" into "C"; compare letters either way.
  return event.key.toLowerCase() === chord.key?.toLowerCase() ? { id: shortcut.id } : undefined;
}

// The shortcut a key press means, or undefined. Plain keys never act inside a text field.
export function matchShortcut(event: KeyEventLike, platform: Platform = currentPlatform()): ShortcutMatch | undefined {
  const inField = isTextField(event.target);
  for (const shortcut of SHORTCUTS) {
    if (shortcut.ownedByControl) continue;
    for (const chord of shortcut.chords) {
      const plain = !chord.mod && !chord.alt;
      if (plain && inField) continue;
      const match = chordMatches(shortcut, chord, event, platform);
      if (match) return match;
    }
  }
  return undefined;
}

function keyName(key: string): string {
  return key.length === 1 ? key.toUpperCase() : key;
}

// As people read it: "Ctrl+Shift+C" or "⌘⇧C".
export function chordText(chord: Chord, platform: Platform = currentPlatform()): string {
  const key = chord.shown ?? keyName(chord.key ?? chord.code?.replace(/^Digit|^Key/, "") ?? "");
  if (platform === "mac") {
    return `${chord.mod ? "⌘" : ""}${chord.alt ? "⌥" : ""}${chord.shift ? "⇧" : ""}${key === "Enter" ? "↵" : key}`;
  }
  return [chord.mod && "Ctrl", chord.alt && "Alt", chord.shift && "Shift", key].filter(Boolean).join("+");
}

// Every chord of a shortcut, as the sheet and the tooltips show it: "/ or Ctrl+L".
export function shortcutText(id: ShortcutId, platform: Platform = currentPlatform()): string {
  return shortcutOf(id).chords.map((chord) => chordText(chord, platform)).join(" or ");
}

// The value of aria-keyshortcuts: modifier names as the attribute spells them, chords apart by spaces.
export function ariaShortcut(id: ShortcutId, platform: Platform = currentPlatform(), index?: number): string {
  return shortcutOf(id)
    .chords.map((chord) => {
      const key = index !== undefined ? String(index + 1) : keyName(chord.key ?? chord.code?.replace(/^Digit|^Key/, "") ?? "");
      return [chord.mod && (platform === "mac" ? "Meta" : "Control"), chord.alt && "Alt", chord.shift && "Shift", key].filter(Boolean).join("+");
    })
    .join(" ");
}

// What a control with a shortcut carries: its tooltip names the keys, its accessible name gets them.
export function shortcutProps(id: ShortcutId, tooltip?: string, platform: Platform = currentPlatform()): { title: string; "aria-keyshortcuts": string } {
  const keys = shortcutText(id, platform);
  return { title: tooltip ? `${tooltip} (${keys})` : keys, "aria-keyshortcuts": ariaShortcut(id, platform) };
}

export function shortcutOf(id: ShortcutId): Shortcut {
  const found = SHORTCUTS.find((shortcut) => shortcut.id === id);
  if (!found) throw new Error(`no shortcut ${id}`);
  return found;
}
