// How telemetry values are shown in the table and written to CSV.
import type { TelemetryEvent } from "../state/types";

export const TELEMETRY_PAGE_SIZE = 50;

const MODEL_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  grok: "Grok",
  claude: "Claude",
  dream: "Dream",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  vllm: "vLLM",
};

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function modelDisplayName(model: string): string {
  return Object.prototype.hasOwnProperty.call(MODEL_DISPLAY_NAMES, model) ? MODEL_DISPLAY_NAMES[model] : model;
}

// The last eight characters; a shorter id is kept whole.
export function shortSessionId(sessionId: string): string {
  return sessionId.slice(-8);
}

export function withThousands(value: number): string {
  return value.toLocaleString("en-US");
}

// "Mar 5" for a stored year-month-day; read as a calendar date so no time zone can move the day.
export function formatResetDate(date: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!match) return date;
  const month = Number(match[2]);
  if (month < 1 || month > 12) return date;
  return `${SHORT_MONTHS[month - 1]} ${Number(match[3])}`;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / TELEMETRY_PAGE_SIZE));
}

// "{first}–{last} of {total}" for the zero-based page.
export function pageRange(page: number, total: number): string {
  const first = page * TELEMETRY_PAGE_SIZE + 1;
  const last = Math.min((page + 1) * TELEMETRY_PAGE_SIZE, total);
  return `${first}–${last} of ${total}`;
}

// Reads the event's time back as ISO 8601 UTC; text the clock cannot read stays as written rather
// than failing the whole export.
function csvTime(createdAt: string): string {
  const time = new Date(createdAt);
  return Number.isNaN(time.getTime()) ? createdAt : time.toISOString();
}

// Plain values are written bare; only a value that would split the row (comma, quote, line break)
// is quoted, so an odd model name cannot shift the columns.
function csvField(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

export const TELEMETRY_CSV_HEADER = "Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode";

export function telemetryCsv(rows: readonly TelemetryEvent[]): string {
  const lines = rows.map((row) =>
    [
      csvTime(row.created_at),
      shortSessionId(row.session_id),
      modelDisplayName(row.model),
      row.event_type,
      String(row.tokens_consumed),
      row.cost_usd.toFixed(8),
      String(row.rft_level),
      row.wandb_mode,
    ]
      .map(csvField)
      .join(","),
  );
  return [TELEMETRY_CSV_HEADER, ...lines].join("\n");
}

export function telemetryCsvFileName(nowMs: number): string {
  return `telemetry-${nowMs}.csv`;
}
