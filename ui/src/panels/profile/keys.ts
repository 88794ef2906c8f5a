// The key routines shared by the API Keys section and the SIEM block: hints, saving and deleting
// through the core's vault. Keys never come back to the page; only masked hints do.
import type { CommandBridge } from "../../surroundings/deps";
import { SIEM_WEBHOOK_PROVIDER } from "../../state/channels";
import { KEY_PROVIDERS } from "../../state/providers";
import { loadKeyHints } from "../common/keyHints";

export const KEYS_DESKTOP_ONLY =
  "Credentials are only available in the desktop app — the browser build cannot store keys securely.";
export const KEY_STORAGE_DESKTOP_ONLY = "Key storage requires the desktop app.";

export type HintMap = Record<string, string>;

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export async function readHint(bridge: CommandBridge, provider: string): Promise<string | undefined> {
  const hint = await bridge.invoke("vault_key_hint", { provider });
  return typeof hint === "string" && hint !== "" ? hint : undefined;
}

// Hints of every provider and of the SIEM authorization value, asked one after another.
export async function loadSectionHints(bridge: CommandBridge): Promise<{ hints: HintMap; error: string }> {
  if (!bridge.available()) return { hints: {}, error: KEYS_DESKTOP_ONLY };
  try {
    return { hints: (await loadKeyHints(bridge, [...KEY_PROVIDERS, SIEM_WEBHOOK_PROVIDER])) ?? {}, error: "" };
  } catch (error) {
    return { hints: {}, error: `Keychain unavailable: ${message(error)}` };
  }
}

export type SaveOutcome = { kind: "skipped" } | { kind: "error"; error: string } | { kind: "saved"; hint?: string };

export async function saveKey(bridge: CommandBridge, provider: string, input: string): Promise<SaveOutcome> {
  const key = input.trim();
  if (key === "") return { kind: "skipped" };
  if (!bridge.available()) return { kind: "error", error: KEY_STORAGE_DESKTOP_ONLY };
  try {
    await bridge.invoke("vault_store_key", { provider, key });
  } catch (error) {
    return { kind: "error", error: `Failed to store key: ${message(error)}` };
  }
  try {
    return { kind: "saved", hint: await readHint(bridge, provider) };
  } catch {
    return { kind: "saved" };
  }
}

export async function deleteKey(bridge: CommandBridge, provider: string): Promise<{ error?: string }> {
  if (!bridge.available()) return { error: KEY_STORAGE_DESKTOP_ONLY };
  try {
    await bridge.invoke("vault_delete_key", { provider });
    return {};
  } catch (error) {
    return { error: `Failed to delete key: ${message(error)}` };
  }
}
