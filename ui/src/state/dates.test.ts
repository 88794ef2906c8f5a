import { describe, expect, it } from "vitest";
import { formatDateTime } from "./dates";

describe("formatDateTime", () => {
  it.each([
    // A zone half an hour off the hour, with no daylight saving, moves the day across midnight.
    ["2025-01-05T20:03:09.120Z", "Asia/Kolkata", "2025-01-06 01:33:09"],
    ["2025-01-05T14:03:09Z", "UTC", "2025-01-05 14:03:09"],
    // Midnight reads 00, never 24.
    ["2025-03-01T00:00:00Z", "UTC", "2025-03-01 00:00:00"],
    // Daylight saving: the same UTC hour is an hour apart in winter and summer.
    ["2025-01-15T12:00:00Z", "America/New_York", "2025-01-15 07:00:00"],
    ["2025-07-15T12:00:00Z", "America/New_York", "2025-07-15 08:00:00"],
    // The year changes where the zone says it does.
    ["2025-12-31T23:30:00Z", "Asia/Tokyo", "2026-01-01 08:30:00"],
    // An offset other than Z is read as written.
    ["2025-06-01T10:00:00+02:00", "UTC", "2025-06-01 08:00:00"],
  ])("%s in %s reads %s", (moment, zone, shown) => {
    expect(formatDateTime(moment, zone)).toBe(shown);
  });

  it.each(["not a time", "", "2025-13-45T99:00:00Z"])("shows %j, which the clock cannot read, as written", (text) => {
    expect(formatDateTime(text, "UTC")).toBe(text);
  });

  it("uses the system's own zone when none is given", () => {
    const local = new Date(2025, 0, 5, 14, 3, 9).toISOString();
    expect(formatDateTime(local)).toBe("2025-01-05 14:03:09");
  });
});
