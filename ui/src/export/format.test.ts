import { describe, expect, it } from "vitest";
import type { TelemetryEvent } from "../state/types";
import { formatResetDate, pageCount, pageRange, telemetryCsv } from "./format";

const event = (over: Partial<TelemetryEvent>): TelemetryEvent => ({
  id: "evt_1",
  created_at: "2025-01-05T14:03:09.120Z",
  session_id: "sess_1735787045000_abcdefgh12",
  model: "claude",
  event_type: "token_tick",
  tokens_consumed: 1200,
  cost_usd: 0.0036,
  rft_level: 3,
  wandb_mode: "LOCAL",
  ...over,
});

describe("telemetry CSV", () => {
  it("writes the header and one bare line per row, short session ids whole, no trailing line feed", () => {
    const csv = telemetryCsv([
      event({}),
      event({ session_id: "s1", model: "lmstudio", created_at: "2025-01-05T14:03:09Z", cost_usd: 0, wandb_mode: "LIVE" }),
      event({ model: "mystery-7b", event_type: "port_blocked", tokens_consumed: 12.5 }),
    ]);
    expect(csv).toBe(
      [
        "Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode",
        "2025-01-05T14:03:09.120Z,cdefgh12,Claude,token_tick,1200,0.00360000,3,LOCAL",
        "2025-01-05T14:03:09.000Z,s1,LM Studio,token_tick,1200,0.00000000,3,LIVE",
        "2025-01-05T14:03:09.120Z,cdefgh12,mystery-7b,port_blocked,12.5,0.00360000,3,LOCAL",
      ].join("\n"),
    );
  });

  it("quotes only a value that would split the row, and keeps unreadable times as written", () => {
    const csv = telemetryCsv([event({ model: 'a,b "c"', created_at: "yesterday" })]);
    expect(csv.split("\n")[1]).toBe('yesterday,cdefgh12,"a,b ""c""",token_tick,1200,0.00360000,3,LOCAL');
  });

  it("is only the header for an empty page", () => {
    expect(telemetryCsv([])).toBe("Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode");
  });
});

describe("telemetry formats", () => {
  it.each([
    [0, 0, 1, "1–0 of 0"],
    [51, 1, 2, "51–51 of 51"],
    [120, 2, 3, "101–120 of 120"],
    [100, 1, 2, "51–100 of 100"],
  ])("total %i, page %i: %i pages, range %s", (total, page, pages, range) => {
    expect(pageCount(total)).toBe(pages);
    expect(pageRange(page, total)).toBe(range);
  });

  it("shows reset dates as short month and day, whatever the time zone", () => {
    expect(formatResetDate("2025-03-05")).toBe("Mar 5");
    expect(formatResetDate("2025-12-31")).toBe("Dec 31");
  });
});
