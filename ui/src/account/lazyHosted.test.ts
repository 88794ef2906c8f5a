import { describe, expect, it } from "vitest";
import { createLazyAccountService } from "./lazyHosted";
import type { AccountService, AccountSession, SessionListener } from "./types";

const ADA: AccountSession = { user: { id: "user-ada", email: "ada@example.com" } };

// A hosted service stand-in that records its calls and its listeners.
function loadedService() {
  const calls: string[] = [];
  const listeners = new Set<SessionListener>();
  const service: AccountService = {
    kind: "hosted",
    getSession: async () => (calls.push("getSession"), ADA),
    onSessionChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    signIn: async (email) => void calls.push(`signIn ${email}`),
    signOut: async () => void calls.push("signOut"),
    updatePassword: async () => void calls.push("updatePassword"),
    listTokens: async () => (calls.push("listTokens"), []),
    upsertToken: async (row) => void calls.push(`upsertToken ${row.provider}`),
    deleteToken: async (provider) => void calls.push(`deleteToken ${provider}`),
  };
  return { service, calls, listeners };
}

// A loader the test releases by hand.
function heldLoader(result: () => Promise<AccountService>) {
  let loads = 0;
  let release!: () => void;
  const gate = new Promise<void>((done) => (release = done));
  return {
    load: () => {
      loads += 1;
      return gate.then(result);
    },
    release,
    loads: () => loads,
  };
}

describe("lazily loaded hosted account service", () => {
  it("loads the client once, on first use, and hands every call to it", async () => {
    const hosted = loadedService();
    const loader = heldLoader(async () => hosted.service);
    const account = createLazyAccountService(loader.load);
    expect(account.kind).toBe("hosted");
    expect(loader.loads()).toBe(0);

    const session = account.getSession();
    const signIn = account.signIn("ada@example.com", "pw");
    loader.release();
    await expect(session).resolves.toEqual(ADA);
    await signIn;
    await account.upsertToken({ provider: "grok", balance: 1, monthly_limit: null, reset_date: null, notes: null }, "now");
    await account.deleteToken("grok");
    await account.signOut();
    expect(hosted.calls).toEqual(["getSession", "signIn ada@example.com", "upsertToken grok", "deleteToken grok", "signOut"]);
    expect(loader.loads()).toBe(1);
  });

  it("attaches session listeners once loaded, and never one unsubscribed before that", async () => {
    const hosted = loadedService();
    const loader = heldLoader(async () => hosted.service);
    const account = createLazyAccountService(loader.load);
    const kept: (AccountSession | null)[] = [];
    account.onSessionChange((session) => kept.push(session));
    const dropped = account.onSessionChange(() => kept.push(null));
    dropped();
    loader.release();
    await account.getSession();
    expect(hosted.listeners.size).toBe(1);
    for (const listener of hosted.listeners) listener(ADA);
    expect(kept).toEqual([ADA]);
  });

  it("fails calls with the load's error and tries the load again on the next call", async () => {
    const hosted = loadedService();
    let attempts = 0;
    const account = createLazyAccountService(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error("Failed to fetch dynamically imported module");
      return hosted.service;
    });
    await expect(account.listTokens()).rejects.toThrow("Failed to fetch dynamically imported module");
    await expect(account.listTokens()).resolves.toEqual([]);
    expect(attempts).toBe(2);
  });
});
