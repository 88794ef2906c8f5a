import { useCallback, useEffect, useRef, useState } from "react";
import type { AccountLink, AccountUser } from "./account";
import { loadKeyHints, type KeyHints } from "../common/keyHints";
import { KEY_PROVIDERS } from "../../state/channels";
import type { CommandBridge } from "../../surroundings/deps";
import { clampWandbMode, type Page, type WandbMode } from "../common/frameContext";

// The frame's own state: page, collapse, W&B mode (never stored), the signed-in user and the key hint
// map, which is reloaded on every session change and whenever a key is stored or deleted.
export function useFrameState(account: AccountLink, bridge: CommandBridge) {
  const [page, setPage] = useState<Page>("dashboard");
  const [minimized, setMinimized] = useState(false);
  const [wandbMode, setMode] = useState<WandbMode>(0);
  const [user, setUser] = useState<AccountUser | null>(() => account.currentUser());
  const [session, setSession] = useState(0);
  const [keyHints, setKeyHints] = useState<KeyHints>({});
  const latestSession = useRef(0);

  const shownUser = useRef(user);
  shownUser.current = user;

  useEffect(() => {
    const unsubscribe = account.onSessionChange((next) => {
      setUser(next);
      setSession((count) => count + 1);
    });
    // The link reads the stored session at start and may publish it before this effect subscribes:
    // catch up with what it holds now, or a restored sign-in would stay unseen.
    const now = account.currentUser();
    if (now !== shownUser.current) {
      setUser(now);
      setSession((count) => count + 1);
    }
    return unsubscribe;
  }, [account]);

  useEffect(() => {
    latestSession.current = session;
    if (!user) {
      setKeyHints({});
      return;
    }
    let current = true;
    void loadKeyHints(bridge, KEY_PROVIDERS, () => current && latestSession.current === session).then((hints) => {
      if (hints) setKeyHints(hints);
    });
    return () => {
      current = false;
    };
  }, [bridge, session, user]);

  const navigate = useCallback((next: Page) => {
    setPage(next);
    setMinimized(false);
  }, []);

  return {
    page,
    navigate,
    minimized,
    flipMinimized: useCallback(() => setMinimized((value) => !value), []),
    wandbMode,
    setWandbMode: useCallback((mode: number) => setMode(clampWandbMode(mode)), []),
    user,
    keyHints,
    reloadKeyHints: useCallback(() => setSession((count) => count + 1), []),
    signOut: useCallback(() => void account.signOut().catch(() => undefined), [account]),
  };
}
