// How the compare view lays out its answers: how many columns show side by side, and which channel
// the keys move to. Pure rules, so the view and its tests share them.
import type { CompareLayout } from "../../state/settings";

// Below this a column holds too few words a line to read (about 45 in the answers' face).
export const MIN_READABLE_COLUMN_PX = 380;
// Auto never shows more side by side than this, however wide the window.
const MAX_AUTO_COLUMNS = 3;

// Columns shown at once: the chosen number, or for Auto as many readable ones as the width holds.
// Never more than there are answers, never fewer than one; the rest are reached by scrolling sideways.
export function shownColumns(layout: CompareLayout, answers: number, widthPx: number): number {
  const wanted = layout === "auto" ? Math.min(MAX_AUTO_COLUMNS, Math.floor(widthPx / MIN_READABLE_COLUMN_PX)) : Number(layout);
  return Math.max(1, Math.min(wanted, answers));
}

export type ChannelMove = { step: -1 | 1 } | { index: number };

// ←/→ step between channels and 1–6 jump to one; null for any other key or with a modifier held.
export function channelMoveFor(key: string, modified: boolean): ChannelMove | null {
  if (modified) return null;
  if (key === "ArrowLeft") return { step: -1 };
  if (key === "ArrowRight") return { step: 1 };
  if (/^[1-6]$/.test(key)) return { index: Number(key) - 1 };
  return null;
}

// The channel a move lands on; a step stops at either end, a jump past the last does nothing.
export function channelAfterMove(channels: readonly string[], current: string | undefined, move: ChannelMove): string | undefined {
  if (channels.length === 0) return undefined;
  if ("index" in move) return channels[move.index] ?? current;
  const at = current === undefined ? -1 : channels.indexOf(current);
  if (at < 0) return channels[move.step > 0 ? 0 : channels.length - 1];
  return channels[Math.max(0, Math.min(channels.length - 1, at + move.step))];
}
