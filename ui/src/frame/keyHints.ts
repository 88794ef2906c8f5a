// The map of masked key hints the frame shares with the toolbar and the deck.
import { KEY_PROVIDERS } from "../state/channels";
import type { CommandBridge } from "../state/deps";

export type KeyHints = Record<string, string>;

// Asks one provider after another, keeping non-empty hints and skipping failed calls. Returns
// undefined when `isCurrent` says the session changed meanwhile, so a stale map is never shown.
export async function loadKeyHints(bridge: CommandBridge, isCurrent: () => boolean): Promise<KeyHints | undefined> {
  const hints: KeyHints = {};
  if (!bridge.available()) return hints;
  for (const provider of KEY_PROVIDERS) {
    try {
      const hint = await bridge.invoke("vault_key_hint", { provider });
      if (typeof hint === "string" && hint !== "") hints[provider] = hint;
    } catch {
      // Left out of the map.
    }
    if (!isCurrent()) return undefined;
  }
  return isCurrent() ? hints : undefined;
}
