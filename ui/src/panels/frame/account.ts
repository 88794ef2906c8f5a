// What the frame needs from the account client: the signed-in user, a signal on every session change
// (sign-in, sign-out, token refresh) and sign-out. The account client adapts itself to this shape.
import type { AccountService } from "../../account/types";
import type { AccountUser } from "../common/frameContext";

export type { AccountUser } from "../common/frameContext";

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

// The frame's view of an account service: the user is kept from the service's own session changes,
// starting from the session it holds when the page loads.
export function accountLink(service: AccountService): AccountLink {
  let current: AccountUser | null = null;
  const listeners = new Set<(user: AccountUser | null) => void>();
  const publish = (user: AccountUser | null): void => {
    current = user;
    for (const listener of listeners) listener(user);
  };
  // A session change that lands first is newer than the session read at start, which is then dropped.
  let changed = false;
  service.onSessionChange((session) => {
    changed = true;
    publish(session?.user ?? null);
  });
  service
    .getSession()
    .then((session) => {
      if (!changed) publish(session?.user ?? null);
    })
    .catch(() => undefined);
  return {
    currentUser: () => current,
    onSessionChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    signOut: () => service.signOut(),
  };
}
