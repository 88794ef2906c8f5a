// How a moment is shown to a person: one format for a run's date and time wherever it appears (the
// history, the compare view, the telemetry log), so the same run never reads two ways. Local time,
// year first, 24-hour: "2026-01-05 14:03:09". Text the clock cannot read is shown as written.

const formatters = new Map<string, Intl.DateTimeFormat>();

// One formatter per time zone: building one costs far more than using it, and the telemetry table
// formats fifty rows a page.
function formatterFor(timeZone: string | undefined): Intl.DateTimeFormat {
  const key = timeZone ?? "";
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat("en-US", {
      timeZone,
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
      // Not hour12: false, which some engines answer with "24" at midnight.
      hourCycle: "h23",
    });
    formatters.set(key, formatter);
  }
  return formatter;
}

// `moment` (ISO 8601, as the core and the console write it) in `timeZone`, the system's own when absent.
export function formatDateTime(moment: string, timeZone?: string): string {
  const time = new Date(moment);
  if (Number.isNaN(time.getTime())) return moment;
  const parts: Record<string, string> = {};
  for (const part of formatterFor(timeZone).formatToParts(time)) parts[part.type] = part.value;
  return `${parts.year}-${parts.month}-${parts.day} ${parts.hour}:${parts.minute}:${parts.second}`;
}
