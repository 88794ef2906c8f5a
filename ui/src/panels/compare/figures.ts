// The figures row of a compare column and which columns it marks as best. A mark is earned among the
// channels that answered (a failed, cut, killed or waiting one has no comparable figures), and only
// where it tells something: with a single contender, or all of them equal, nothing is marked. Ties for
// the best are all marked.

export type FigureMark = "first-token" | "finish" | "cost";

export interface ColumnFigures {
  channel: string;
  answered: boolean;
  firstTokenMs?: number;
  // From SEND until the answer had come whole.
  totalMs?: number;
  costUsd?: number;
}

const MARKED_FIGURE: Readonly<Record<FigureMark, (column: ColumnFigures) => number | undefined>> = {
  "first-token": (column) => column.firstTokenMs,
  finish: (column) => column.totalMs,
  cost: (column) => column.costUsd,
};

// What each mark says, in words (never in colour alone).
export const MARK_TEXT: Readonly<Record<FigureMark, { label: string; title: string }>> = {
  "first-token": { label: "FASTEST", title: "Fastest first token of the answers" },
  finish: { label: "FASTEST", title: "Fastest finish of the answers" },
  cost: { label: "CHEAPEST", title: "Cheapest of the answers" },
};

const usable = (value: number | undefined): value is number => value !== undefined && Number.isFinite(value) && value >= 0;

// Each channel's marks; a channel without any is absent.
export function figureMarks(columns: readonly ColumnFigures[]): Map<string, Set<FigureMark>> {
  const marks = new Map<string, Set<FigureMark>>();
  for (const mark of Object.keys(MARKED_FIGURE) as FigureMark[]) {
    const contenders = columns.filter((column) => column.answered && usable(MARKED_FIGURE[mark](column)));
    if (contenders.length < 2) continue;
    const values = contenders.map((column) => MARKED_FIGURE[mark](column)!);
    const best = Math.min(...values);
    if (values.every((value) => value === best)) continue;
    for (const column of contenders) {
      if (MARKED_FIGURE[mark](column) !== best) continue;
      if (!marks.has(column.channel)) marks.set(column.channel, new Set());
      marks.get(column.channel)!.add(mark);
    }
  }
  return marks;
}

export const NO_FIGURE = "—";

export function durationText(ms: number | undefined): string {
  if (!usable(ms)) return NO_FIGURE;
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(ms < 10_000 ? 2 : 1)} s`;
}

export function speedText(tokensPerSecond: number | undefined): string {
  return usable(tokensPerSecond) ? tokensPerSecond.toFixed(1) : NO_FIGURE;
}

export function costText(usd: number | undefined): string {
  if (!usable(usd)) return NO_FIGURE;
  if (usd === 0) return "$0";
  return usd < 0.01 ? `$${usd.toFixed(5)}` : `$${usd.toFixed(2)}`;
}
