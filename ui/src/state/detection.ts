// Finding local model servers: which ports to probe, probing them, and merging what was found into
// the local channels.
import { DEFAULT_LOCAL_PORTS, isChannelKey, isLocalChannel, type LocalChannelKey } from "./channels";
import type { CommandBridge, KeyValueStorage } from "../surroundings/deps";
import { readLocalEndpoints, writeLocalEndpoints } from "./settings";
import type { ConsoleState, LocalDetection } from "./types";

export const DETECTION_INTERVAL_MS = 20_000;

// The default ports, overlaid by the stored endpoints (which may add servers).
export function detectionTargets(storage: KeyValueStorage): Record<string, number> {
  return { ...DEFAULT_LOCAL_PORTS, ...readLocalEndpoints(storage) };
}

// Probes every target at once; a failed probe is skipped.
export async function detectLocalServers(bridge: CommandBridge, storage: KeyValueStorage): Promise<LocalDetection> {
  const probes = Object.entries(detectionTargets(storage)).map(([id, port]) =>
    bridge.invoke("probe_local_port", { port, id }),
  );
  const found: Record<string, { port: number; models: string[] }> = {};
  for (const outcome of await Promise.allSettled(probes)) {
    if (outcome.status !== "fulfilled") continue;
    const { id, port, models } = outcome.value;
    found[id] = { port, models: Array.isArray(models) ? models : [] };
  }
  return found;
}

function localEntries(found: LocalDetection): [LocalChannelKey, LocalDetection[string]][] {
  return Object.entries(found).filter((entry): entry is [LocalChannelKey, LocalDetection[string]] => {
    const [id] = entry;
    return isChannelKey(id) && isLocalChannel(id);
  });
}

// A local channel takes the port and models found for it and is active exactly while it has models.
// Other servers, and every other field, are left alone.
export function withLocalDetection(state: ConsoleState, found: LocalDetection): ConsoleState {
  const entries = localEntries(found);
  if (entries.length === 0) return state;
  const channels = { ...state.channels };
  for (const [key, { port, models }] of entries) {
    const localModels = [...(models ?? [])];
    channels[key] = { ...channels[key], localPort: port, localModels, active: localModels.length > 0 };
  }
  return { ...state, channels };
}

// Remembers the ports of the local channels that reported models.
export function storeDetectedEndpoints(storage: KeyValueStorage, found: LocalDetection): void {
  const withModels = localEntries(found).filter(([, entry]) => (entry.models ?? []).length > 0);
  if (withModels.length === 0) return;
  const endpoints = readLocalEndpoints(storage);
  for (const [key, { port }] of withModels) endpoints[key] = port;
  writeLocalEndpoints(storage, endpoints);
}
