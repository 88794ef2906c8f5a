// The hosted account service, its client library fetched only when a build names the service: the
// library is a large share of the page's script, and the on-device build never needs it.
import type { HostedAccountConfig } from "./hosted";
import type { AccountService } from "./types";

export type HostedServiceLoader = () => Promise<AccountService>;

const loadHostedClient: (config: HostedAccountConfig) => HostedServiceLoader = (config) => () =>
  import("./hosted").then(({ createHostedAccountService }) => createHostedAccountService(config));

// Stands in for the hosted service at once and hands each call to it once it has loaded. A failed load
// fails every call with the loader's error; the next call tries again.
export function createLazyAccountService(load: HostedServiceLoader): AccountService {
  let loading: Promise<AccountService> | undefined;
  const service = (): Promise<AccountService> => {
    loading ??= load().catch((error: unknown) => {
      loading = undefined;
      throw error;
    });
    return loading;
  };

  return {
    kind: "hosted",
    getSession: async () => (await service()).getSession(),
    onSessionChange(listener) {
      let unsubscribe: (() => void) | undefined;
      let cancelled = false;
      service()
        .then((loaded) => {
          if (!cancelled) unsubscribe = loaded.onSessionChange(listener);
        })
        .catch(() => undefined);
      return () => {
        cancelled = true;
        unsubscribe?.();
      };
    },
    signIn: async (email, password) => (await service()).signIn(email, password),
    signOut: async () => (await service()).signOut(),
    updatePassword: async (password) => (await service()).updatePassword(password),
    listTokens: async () => (await service()).listTokens(),
    upsertToken: async (row, updatedAt) => (await service()).upsertToken(row, updatedAt),
    deleteToken: async (provider) => (await service()).deleteToken(provider),
  };
}

export function createHostedAccountServiceLazily(config: HostedAccountConfig): AccountService {
  return createLazyAccountService(loadHostedClient(config));
}
