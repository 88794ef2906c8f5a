// The SIEM block's test event.
import type { TelemetryEvent } from "../state/types";

export function siemTestEvent(nowMs: number): TelemetryEvent {
  return {
    id: `evt_test_${nowMs}`,
    created_at: new Date(nowMs).toISOString(),
    session_id: "siem-test",
    model: "test",
    event_type: "injection_blocked",
    tokens_consumed: 0,
    cost_usd: 0,
    rft_level: 1,
    wandb_mode: "LOCAL",
    metadata: { note: "This is a test event from Ombrix — Send Test Event button." },
  };
}
