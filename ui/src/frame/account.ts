// What the frame needs from the account client: the signed-in user, a signal on every session change
// (sign-in, sign-out, token refresh) and sign-out. The account client adapts itself to this shape.

export interface AccountUser {
  email: string;
}

export interface AccountLink {
  currentUser(): AccountUser | null;
  // Called on every session change, with the user then signed in (or null).
  onSessionChange(listener: (user: AccountUser | null) => void): () => void;
  signOut(): Promise<void>;
}

// Until an account client is plugged in the console runs signed out.
export const signedOutAccount: AccountLink = {
  currentUser: () => null,
  onSessionChange: () => () => undefined,
  signOut: async () => undefined,
};
