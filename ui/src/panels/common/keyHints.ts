// Masked key hints from the core's vault, the one loader the frame and the profile page share.
import type { CommandBridge } from "../../surroundings/deps";

export type KeyHints = Record<string, string>;

// Asks one provider after another, keeping non-empty hints and skipping failed calls. Returns
// undefined when `isCurrent` says the caller moved on meanwhile, so a stale map is never shown.
export async function loadKeyHints(
  bridge: CommandBridge,
  providers: readonly string[],
  isCurrent: () => boolean = () => true,
): Promise<KeyHints | undefined> {
  const hints: KeyHints = {};
  if (!bridge.available()) return hints;
  for (const provider of providers) {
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
