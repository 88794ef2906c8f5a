// Picks the account service: the hosted one when the build names its URL and publishable key, the
// on-device one otherwise, so keys, detection and settings never depend on a hosted service.
import { createDeviceAccountService } from "./device";
import { createHostedAccountServiceLazily } from "./lazyHosted";
import type { AccountService, AccountStorage } from "./types";
import { durableKeys, durableStorage } from "../bridge/durableStorage";

export * from "./types";
export { ACCOUNT_EXISTS, createDeviceAccountService, DEVICE_STORAGE_KEYS, INVALID_CREDENTIALS } from "./device";

export interface AccountBuildConfig {
  url: string;
  publishableKey: string;
}

export function accountBuildConfig(env: ImportMetaEnv = import.meta.env): AccountBuildConfig | undefined {
  const url = (env.VITE_OMBRIX_ACCOUNT_URL ?? "").trim();
  const publishableKey = (env.VITE_OMBRIX_ACCOUNT_KEY ?? "").trim();
  return url !== "" && publishableKey !== "" ? { url, publishableKey } : undefined;
}

const memoryStorage = (): AccountStorage => {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
};

function pageStorage(): AccountStorage {
  try {
    return globalThis.localStorage ?? memoryStorage();
  } catch {
    return memoryStorage();
  }
}

export function createAccountService(config = accountBuildConfig(), storage: AccountStorage = pageStorage()): AccountService {
  if (config) return createHostedAccountServiceLazily({ ...config, storage });
  return createDeviceAccountService({
    storage,
    crypto: globalThis.crypto,
    randomUUID: () => globalThis.crypto.randomUUID(),
  });
}

let shared: AccountService | undefined;

// The one account service of the page, made on first use. The on-device service's records are also
// kept by the core (they are the accounts themselves); a hosted session's tokens are not.
export function accountService(): AccountService {
  const config = accountBuildConfig();
  shared ??= createAccountService(config, config ? pageStorage() : durableStorage(pageStorage(), durableKeys(false)));
  return shared;
}
