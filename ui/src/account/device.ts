// The on-device account service, used when no hosted service is configured: accounts, the session
// and the `user_tokens` rows live in the page's storage on this machine. An account is made only when
// asked (`createAccount`); a sign-in must give an existing account's password. Passwords are kept
// only as salted slow hashes.
import { SETTINGS_KEY } from "../bridge/commands.generated";
import { hashPassword, verifyPassword, PBKDF2_ITERATIONS, type HashCrypto, type PasswordHash } from "./passwordHash";
import {
  AUTH_FAILED,
  NOT_SIGNED_IN,
  type AccountService,
  type AccountSession,
  type AccountStorage,
  type SessionListener,
  type TokenRow,
  UnknownAccountError,
} from "./types";

// All three are kept in the core's settings file as well, so a crash cannot lose an account.
export const DEVICE_STORAGE_KEYS = {
  session: SETTINGS_KEY.auth,
  accounts: SETTINGS_KEY.deviceAccounts,
  tokens: SETTINGS_KEY.deviceUserTokens,
} as const;

export const INVALID_CREDENTIALS = "Invalid login credentials";
export const EMAIL_REQUIRED = "Enter a valid e-mail address.";
export const NEW_PASSWORD_TOO_SHORT = "Password must be at least 6 characters.";
export const ACCOUNT_EXISTS = "An account with this e-mail already exists on this device.";
const MIN_PASSWORD_LENGTH = 6;

interface DeviceAccount extends PasswordHash {
  id: string;
  email: string;
}

interface StoredTokenRow extends TokenRow {
  user_id: string;
  updated_at: string;
}

export interface DeviceAccountDeps {
  storage: AccountStorage;
  crypto: HashCrypto;
  randomUUID(): string;
  iterations?: number;
}

function readList<T>(storage: AccountStorage, key: string): T[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(key) ?? "[]");
    return Array.isArray(value) ? (value as T[]) : [];
  } catch {
    return [];
  }
}

function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}

export function createDeviceAccountService(deps: DeviceAccountDeps): AccountService {
  const { storage, crypto, randomUUID, iterations = PBKDF2_ITERATIONS } = deps;
  const listeners = new Set<SessionListener>();

  const accounts = (): DeviceAccount[] => readList<DeviceAccount>(storage, DEVICE_STORAGE_KEYS.accounts);
  const saveAccounts = (list: DeviceAccount[]): void => storage.setItem(DEVICE_STORAGE_KEYS.accounts, JSON.stringify(list));
  const rows = (): StoredTokenRow[] => readList<StoredTokenRow>(storage, DEVICE_STORAGE_KEYS.tokens);
  const saveRows = (list: StoredTokenRow[]): void => storage.setItem(DEVICE_STORAGE_KEYS.tokens, JSON.stringify(list));

  // The stored session counts only while its account still exists.
  function currentSession(): AccountSession | null {
    try {
      const value = JSON.parse(storage.getItem(DEVICE_STORAGE_KEYS.session) ?? "null") as AccountSession | null;
      const id = value?.user?.id;
      const account = accounts().find((a) => a.id === id);
      return account ? { user: { id: account.id, email: account.email } } : null;
    } catch {
      return null;
    }
  }

  function announce(session: AccountSession | null): void {
    for (const listener of [...listeners]) listener(session);
  }

  function requireUser(): string {
    const session = currentSession();
    if (!session) throw new Error(NOT_SIGNED_IN);
    return session.user.id;
  }

  function startSession(account: DeviceAccount): void {
    const session: AccountSession = { user: { id: account.id, email: account.email } };
    storage.setItem(DEVICE_STORAGE_KEYS.session, JSON.stringify(session));
    announce(session);
  }

  function checkedEmail(emailText: string): string {
    const email = normaliseEmail(emailText);
    if (!/^[^\s@]+@[^\s@]+$/.test(email)) throw new Error(EMAIL_REQUIRED);
    return email;
  }

  async function signIn(emailText: string, password: string): Promise<void> {
    const email = checkedEmail(emailText);
    if (password === "") throw new Error(AUTH_FAILED);
    const account = accounts().find((a) => a.email === email);
    if (!account) throw new UnknownAccountError();
    if (!(await verifyPassword(crypto, password, account))) throw new Error(INVALID_CREDENTIALS);
    startSession(account);
  }

  async function createAccount(emailText: string, password: string): Promise<void> {
    const email = checkedEmail(emailText);
    if (password.length < MIN_PASSWORD_LENGTH) throw new Error(NEW_PASSWORD_TOO_SHORT);
    if (accounts().some((a) => a.email === email)) throw new Error(ACCOUNT_EXISTS);
    const account: DeviceAccount = { id: randomUUID(), email, ...(await hashPassword(crypto, password, iterations)) };
    saveAccounts([...accounts(), account]);
    startSession(account);
  }

  async function updatePassword(password: string): Promise<void> {
    const id = requireUser();
    if (password.length < MIN_PASSWORD_LENGTH) throw new Error(NEW_PASSWORD_TOO_SHORT);
    const hashed = await hashPassword(crypto, password, iterations);
    saveAccounts(accounts().map((a) => (a.id === id ? { ...a, ...hashed } : a)));
    announce(currentSession());
  }

  return {
    kind: "device",
    getSession: async () => currentSession(),
    onSessionChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    signIn,
    createAccount,
    async signOut() {
      storage.removeItem(DEVICE_STORAGE_KEYS.session);
      announce(null);
    },
    updatePassword,
    async listTokens() {
      const id = requireUser();
      return rows()
        .filter((row) => row.user_id === id)
        .map(({ provider, balance, monthly_limit, reset_date, notes }) => ({ provider, balance, monthly_limit, reset_date, notes }));
    },
    async upsertToken(row, updatedAt) {
      const id = requireUser();
      const others = rows().filter((stored) => !(stored.user_id === id && stored.provider === row.provider));
      saveRows([...others, { ...row, user_id: id, updated_at: updatedAt }]);
    },
    async deleteToken(provider) {
      const id = requireUser();
      saveRows(rows().filter((stored) => !(stored.user_id === id && stored.provider === provider)));
    },
  };
}
