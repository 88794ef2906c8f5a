// The page's local storage is written to disk by the web engine only seconds after a change, so a crash
// in that window would undo it. Keys the core also keeps (SETTINGS_KEYS) are written through to the
// core's settings file at every change, and read back from it before the page first renders.
import { SETTINGS_KEY, SETTINGS_KEYS } from "./commands.generated";
import { hasNativeBridge, invokeCommand, type InvokeCommand } from "./index";

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface CoreLink {
  available(): boolean;
  invoke: InvokeCommand;
}

const nativeCore: CoreLink = { available: hasNativeBridge, invoke: invokeCommand };

// The session of a hosted account service holds its tokens: never copied into a file.
const HOSTED_SESSION_KEY = SETTINGS_KEY.auth;

export function durableKeys(hostedAccounts: boolean): readonly string[] {
  return hostedAccounts ? SETTINGS_KEYS.filter((key) => key !== HOSTED_SESSION_KEY) : SETTINGS_KEYS;
}

function writeThrough(core: CoreLink, key: string, value: string | null): void {
  if (!core.available()) return;
  // A failed write leaves local storage as the only copy, as before; nothing to show for it here.
  void core.invoke("write_setting", value === null ? { key } : { key, value }).catch(() => undefined);
}

// `storage` with every change of a durable key also sent to the core.
export function durableStorage(storage: StorageLike, keys: readonly string[], core: CoreLink = nativeCore): StorageLike {
  const durable = new Set(keys);
  return {
    getItem: (key) => storage.getItem(key),
    setItem(key, value) {
      storage.setItem(key, value);
      if (durable.has(key)) writeThrough(core, key, value);
    },
    removeItem(key) {
      storage.removeItem(key);
      if (durable.has(key)) writeThrough(core, key, null);
    },
  };
}

// Brings local storage up to the core's copy before anything reads it. The core's file is written at
// once, so where the two differ it is the newer. Without a file (first start, or a damaged one moved
// aside) local storage is the only copy and is sent to the core. Answers the core's notice, if any.
export async function restoreDurableStorage(
  storage: StorageLike,
  keys: readonly string[],
  core: CoreLink = nativeCore,
): Promise<string | null> {
  if (!core.available()) return null;
  let read;
  try {
    read = await core.invoke("read_settings");
  } catch {
    return null; // local storage stays as it is
  }
  for (const key of keys) {
    const local = safeGet(storage, key);
    if (!read.stored) {
      if (local !== null) writeThrough(core, key, local);
      continue;
    }
    const kept = Object.prototype.hasOwnProperty.call(read.values, key) ? read.values[key] : null;
    if (kept === local) continue;
    try {
      if (kept === null) storage.removeItem(key);
      else storage.setItem(key, kept);
    } catch {
      // A denied storage: the page runs on what it can read.
    }
  }
  return read.notice;
}

function safeGet(storage: StorageLike, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}
