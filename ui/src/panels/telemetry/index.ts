export { TelemetryPage, type TelemetryPageProps } from "./TelemetryPage";
export { useWandbExport } from "./useWandbExport";
export { createTelemetryView, NO_BRIDGE_TELEMETRY, type TelemetryCategory } from "./telemetryView";
