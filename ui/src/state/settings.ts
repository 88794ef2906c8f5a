// The console's settings in the page's local storage, always kept as strings. Every reader falls back
// to its default when the value is missing or unreadable; storage failures are never raised.
import { SETTINGS_KEY } from "../bridge/commands.generated";
import type { KeyValueStorage } from "../surroundings/deps";

// Keys only the page keeps: looks that a crash may lose without harm, so the core has no copy.
export const LOOK_KEYS = {
  heroCollapsed: "ombrix.hero-collapsed",
  compareColumns: "ombrix.compare-columns",
} as const;

// Every key the console writes. The durable ones are the core's names for them (SETTINGS_KEY), so a
// key the core's settings file does not keep cannot be written as if it were kept.
export const STORAGE_KEYS = {
  gridConnected: SETTINGS_KEY.gridConnected,
  localEndpoints: SETTINGS_KEY.localEndpoints,
  siemWebhookUrl: SETTINGS_KEY.siemWebhookUrl,
  customBlocklist: SETTINGS_KEY.customBlocklistPorts,
  auth: SETTINGS_KEY.auth,
  saveHistory: SETTINGS_KEY.saveHistory,
  streamAnswers: SETTINGS_KEY.streamAnswers,
  selectedChannels: SETTINGS_KEY.selectedChannels,
  ...LOOK_KEYS,
} as const;

function readItem(storage: KeyValueStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function writeItem(storage: KeyValueStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // A full or denied storage keeps the old value; the setting still applies for this session.
  }
}

function readJson(storage: KeyValueStorage, key: string): unknown {
  const text = readItem(storage, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isPort(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 65535;
}

// Completed tasks are kept in the history unless the stored text is exactly "false".
export function readSaveHistory(storage: KeyValueStorage): boolean {
  return readItem(storage, STORAGE_KEYS.saveHistory) !== "false";
}

export function writeSaveHistory(storage: KeyValueStorage, save: boolean): void {
  writeItem(storage, STORAGE_KEYS.saveHistory, save ? "true" : "false");
}

// Answers stream in as they are written unless the stored text is exactly "false".
export function readStreamAnswers(storage: KeyValueStorage): boolean {
  return readItem(storage, STORAGE_KEYS.streamAnswers) !== "false";
}

export function writeStreamAnswers(storage: KeyValueStorage, stream: boolean): void {
  writeItem(storage, STORAGE_KEYS.streamAnswers, stream ? "true" : "false");
}

// A look preference: the dashboard's intro block folded to one line.
export function readHeroCollapsed(storage: KeyValueStorage): boolean {
  return readItem(storage, STORAGE_KEYS.heroCollapsed) === "true";
}

export function writeHeroCollapsed(storage: KeyValueStorage, collapsed: boolean): void {
  writeItem(storage, STORAGE_KEYS.heroCollapsed, collapsed ? "true" : "false");
}

// A look preference: how many answers the compare view shows side by side; Auto when unknown.
export type CompareLayout = "auto" | "1" | "2" | "3";
export const COMPARE_LAYOUTS: readonly CompareLayout[] = ["auto", "1", "2", "3"];

function isCompareLayout(value: unknown): value is CompareLayout {
  return typeof value === "string" && (COMPARE_LAYOUTS as readonly string[]).includes(value);
}

export function readCompareLayout(storage: KeyValueStorage): CompareLayout {
  const stored = readItem(storage, STORAGE_KEYS.compareColumns);
  return isCompareLayout(stored) ? stored : "auto";
}

export function writeCompareLayout(storage: KeyValueStorage, layout: CompareLayout): void {
  writeItem(storage, STORAGE_KEYS.compareColumns, layout);
}

// The channels the user picked, as stored: a JSON list of names. Undefined when nothing readable is
// stored; the names are checked by the reader of the selection (state/selection.ts).
export function readSelectedChannels(storage: KeyValueStorage): string[] | undefined {
  const value = readJson(storage, STORAGE_KEYS.selectedChannels);
  if (!Array.isArray(value)) return undefined;
  return value.filter((item): item is string => typeof item === "string");
}

export function writeSelectedChannels(storage: KeyValueStorage, keys: readonly string[]): void {
  writeItem(storage, STORAGE_KEYS.selectedChannels, JSON.stringify(keys));
}

// Connected unless the stored text is exactly "false".
export function readGridConnected(storage: KeyValueStorage): boolean {
  return readItem(storage, STORAGE_KEYS.gridConnected) !== "false";
}

export function writeGridConnected(storage: KeyValueStorage, connected: boolean): void {
  writeItem(storage, STORAGE_KEYS.gridConnected, connected ? "true" : "false");
}

// Channel key (or server id) to port number; entries whose value is not a port are dropped.
export function readLocalEndpoints(storage: KeyValueStorage): Record<string, number> {
  const value = readJson(storage, STORAGE_KEYS.localEndpoints);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const endpoints: Record<string, number> = {};
  for (const [key, port] of Object.entries(value)) {
    if (isPort(port)) endpoints[key] = port;
  }
  return endpoints;
}

export function writeLocalEndpoints(storage: KeyValueStorage, endpoints: Record<string, number>): void {
  writeItem(storage, STORAGE_KEYS.localEndpoints, JSON.stringify(endpoints));
}

// Empty means no forwarding.
export function readSiemWebhookUrl(storage: KeyValueStorage): string {
  return (readItem(storage, STORAGE_KEYS.siemWebhookUrl) ?? "").trim();
}

export function writeSiemWebhookUrl(storage: KeyValueStorage, url: string): void {
  writeItem(storage, STORAGE_KEYS.siemWebhookUrl, url.trim());
}

// Only whole numbers from 1 to 65535 count, in stored order; anything else reads as no list.
export function readCustomBlocklist(storage: KeyValueStorage): number[] {
  const value = readJson(storage, STORAGE_KEYS.customBlocklist);
  return Array.isArray(value) ? value.filter(isPort) : [];
}

export function writeCustomBlocklist(storage: KeyValueStorage, ports: readonly number[]): void {
  const ascending = [...new Set(ports.filter(isPort))].sort((a, b) => a - b);
  writeItem(storage, STORAGE_KEYS.customBlocklist, JSON.stringify(ascending));
}
