// What the console needs of an account service: sign-in, the session and its changes, sign-out,
// password change, and the signed-in account's rows of `user_tokens`. Two services serve it: the
// hosted one (configured at build time) and the on-device one.

export interface AccountUser {
  id: string;
  email: string;
}

export interface AccountSession {
  user: AccountUser;
}

export type SessionListener = (session: AccountSession | null) => void;

// One row of `user_tokens` as the console reads and writes it; the owner is always the signed-in
// account, never chosen by the caller.
export interface TokenRow {
  provider: string;
  balance: number;
  monthly_limit: number | null;
  reset_date: string | null;
  notes: string | null;
}

export interface AccountService {
  readonly kind: "hosted" | "device";
  getSession(): Promise<AccountSession | null>;
  // Called on every sign-in, sign-out, refresh and password change; returns the unsubscribe.
  onSessionChange(listener: SessionListener): () => void;
  // Each of these rejects with an Error carrying the service's message.
  signIn(email: string, password: string): Promise<void>;
  // Only a service that keeps accounts itself (on this device) creates them, and only when asked:
  // its sign-in refuses an unknown e-mail with UnknownAccountError, so a typo never makes an account.
  createAccount?(email: string, password: string): Promise<void>;
  signOut(): Promise<void>;
  updatePassword(password: string): Promise<void>;
  listTokens(): Promise<TokenRow[]>;
  upsertToken(row: TokenRow, updatedAt: string): Promise<void>;
  deleteToken(provider: string): Promise<void>;
}

export const NOT_SIGNED_IN = "You must be signed in.";
export const AUTH_FAILED = "Authentication failed";
export const NO_SUCH_ACCOUNT = "No account with this e-mail on this device.";

export class UnknownAccountError extends Error {
  constructor() {
    super(NO_SUCH_ACCOUNT);
    this.name = "UnknownAccountError";
  }
}

// Storage as the account layers use it (the page's local storage in the app).
export interface AccountStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}
