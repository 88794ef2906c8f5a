// Token Management: the unsaved entry of a card and how it becomes a `user_tokens` row.
import type { TokenRow } from "../account";

export interface TokenEntry {
  balance: string;
  limit: string;
  resetDate: string;
  notes: string;
}

export const EMPTY_TOKEN_ENTRY: TokenEntry = { balance: "", limit: "", resetDate: "", notes: "" };

export function isEntryEmpty(entry: TokenEntry): boolean {
  return entry.balance === "" && entry.limit === "" && entry.resetDate === "" && entry.notes === "";
}

function wholeNumber(text: string): number | null {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? null : value;
}

// Empty fields are written as 0 or null, so they clear what was saved before.
export function tokenRowFromEntry(provider: string, entry: TokenEntry): TokenRow {
  return {
    provider,
    balance: wholeNumber(entry.balance) ?? 0,
    monthly_limit: wholeNumber(entry.limit),
    reset_date: entry.resetDate === "" ? null : entry.resetDate,
    notes: entry.notes === "" ? null : entry.notes,
  };
}

export function limitReached(row: TokenRow): boolean {
  return row.monthly_limit !== null && row.balance >= row.monthly_limit;
}

// The balance as a share of the limit, rounded, at most 100.
export function limitPercent(row: TokenRow): number {
  if (row.monthly_limit === null) return 0;
  if (row.monthly_limit <= 0) return 100;
  return Math.max(0, Math.min(100, Math.round((row.balance / row.monthly_limit) * 100)));
}

// Leading spaces and a sign are allowed; the rest of the text is ignored ('12,500' reads as 12).
export function leadingInteger(text: string): number | undefined {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number.parseInt(match[1], 10) : undefined;
}
