// How many of the bar's chips fit, and in which form. jsdom lays nothing out and a chip's width must
// not depend on its changing count, so every chip has a declared width (set as its style) and the
// fit is computed from the room the bar measured for them.

// Pixels: a full chip (health dot, label, count, pause and kill), a chip without its count, the "+N"
// button, and the gap after each.
export const CHIP_WIDTHS = { full: 148, compact: 108, more: 40, gap: 4 } as const;

export type ChipWidths = { readonly [K in keyof typeof CHIP_WIDTHS]: number };

export interface ChipFit {
  // The first `shown` chips are on the bar; the rest are behind "+N".
  shown: number;
  compact: boolean;
}

function rowWidth(count: number, each: number, gap: number): number {
  return count === 0 ? 0 : count * each + (count - 1) * gap;
}

// Full chips if all fit, then all compact, then as many compact chips as fit beside "+N". A width of
// null means the bar was not laid out (no room measured yet): everything shows.
export function foldChips(available: number | null, count: number, widths: ChipWidths = CHIP_WIDTHS): ChipFit {
  if (available === null || rowWidth(count, widths.full, widths.gap) <= available) return { shown: count, compact: false };
  if (rowWidth(count, widths.compact, widths.gap) <= available) return { shown: count, compact: true };
  // Each chip shown is followed by a gap, then "+N".
  const shown = Math.max(0, Math.floor((available - widths.more) / (widths.compact + widths.gap)));
  return { shown: Math.min(shown, count - 1), compact: true };
}
