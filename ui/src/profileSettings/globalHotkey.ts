// The global hotkey section: a pressed combination named the way the core reads it, and the calls that
// read and change the hotkey. The core owns the key names (it answers the canonical one) and the
// status line; the page keeps the chosen name like its other settings.
import { SETTINGS_KEY, type GlobalHotkeyStatus } from "../bridge/commands.generated";
import type { CommandBridge, KeyValueStorage } from "../surroundings/deps";

// What the settings keep for a hotkey turned off.
export const GLOBAL_HOTKEY_OFF = "off";

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// Held alone, these name no hotkey yet: recording waits for the key they go with.
const MODIFIER_CODE = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$|^AltGraph$|^CapsLock$|^NumLock$/;

// "Ctrl+Alt+KeyK" for Ctrl+Alt+K, in the key's layout-free code; null while only modifiers are down.
export function pressedHotkey(press: KeyPress): string | null {
  if (press.code === "" || MODIFIER_CODE.test(press.code)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push("Ctrl");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  if (press.metaKey) parts.push("Super");
  parts.push(press.code);
  return parts.join("+");
}

// Plain Tab and Escape keep their jobs in the recording field (moving on, giving up): a global hotkey
// needs Ctrl, Alt or Super anyway.
export function leavesRecording(press: KeyPress): boolean {
  return !press.ctrlKey && !press.altKey && !press.metaKey && (press.code === "Tab" || press.code === "Escape");
}

export type HotkeyOutcome = { status: GlobalHotkeyStatus } | { error: string };

function failure(error: unknown): HotkeyOutcome {
  return { error: error instanceof Error ? error.message : String(error) };
}

export async function readGlobalHotkey(bridge: CommandBridge): Promise<HotkeyOutcome> {
  try {
    return { status: await bridge.invoke("toolbar_global_hotkey") };
  } catch (error) {
    return failure(error);
  }
}

// Asks the shell to grab `key` ("off" lets go); the canonical name it answers is kept, also when
// another program holds the key (it may let go of it later, and the next start grabs it). A name that
// is no key changes nothing and comes back as the core's sentence.
export async function chooseGlobalHotkey(bridge: CommandBridge, storage: KeyValueStorage, key: string): Promise<HotkeyOutcome> {
  let status: GlobalHotkeyStatus;
  try {
    status = await bridge.invoke("toolbar_set_global_hotkey", { key });
  } catch (error) {
    return failure(error);
  }
  try {
    storage.setItem(SETTINGS_KEY.globalHotkey, status.key);
  } catch {
    // A denied storage: the hotkey holds until the app ends.
  }
  return { status };
}
