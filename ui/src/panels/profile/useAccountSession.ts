import { useEffect, useState } from "react";
import type { AccountService, AccountUser } from "../../account";

// The signed-in user, following every session change; `ready` turns true once the first read ends.
export function useAccountSession(account: AccountService): { user: AccountUser | null; ready: boolean } {
  const [user, setUser] = useState<AccountUser | null>(null);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    const unsubscribe = account.onSessionChange((session) => {
      if (live) setUser(session?.user ?? null);
    });
    account
      .getSession()
      .then((session) => live && setUser(session?.user ?? null))
      .catch(() => live && setUser(null))
      .finally(() => live && setReady(true));
    return () => {
      live = false;
      unsubscribe();
    };
  }, [account]);
  return { user, ready };
}
