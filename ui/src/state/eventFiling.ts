// Completes the console's own telemetry events and files them: appended to the core's log, and the
// threat events forwarded to the SIEM webhook when allowed. Both calls are fire-and-forget.
import type { ConsoleDeps } from "../surroundings/deps";
import { readSiemWebhookUrl } from "./settings";
import type { ConsoleEventFields, TelemetryEvent } from "./types";

export const SIEM_EVENT_TYPES: readonly string[] = ["injection_blocked", "port_blocked"];

const ignore = (): void => undefined;

// "evt_{ms}_{up to eight base-36 characters}".
export function makeEventId(nowMs: number, random: () => number): string {
  return `evt_${nowMs}_${random().toString(36).slice(2, 10)}`;
}

export function completeEvent(fields: ConsoleEventFields, nowMs: number, random: () => number): TelemetryEvent {
  return { id: makeEventId(nowMs, random), created_at: new Date(nowMs).toISOString(), ...fields };
}

// Returns the filed event, or undefined when there is no core to file it with.
export function logConsoleEvent(
  deps: Pick<ConsoleDeps, "bridge" | "storage" | "clock" | "random">,
  fields: ConsoleEventFields,
  allowSiemForward: boolean,
): TelemetryEvent | undefined {
  if (!deps.bridge.available()) return undefined;
  const event = completeEvent(fields, deps.clock.now(), deps.random);
  deps.bridge.invoke("append_telemetry", { events: [event] }).catch(ignore);
  if (allowSiemForward && SIEM_EVENT_TYPES.includes(event.event_type)) {
    const url = readSiemWebhookUrl(deps.storage);
    if (url !== "") deps.bridge.invoke("post_siem_event", { url, event }).catch(ignore);
  }
  return event;
}
