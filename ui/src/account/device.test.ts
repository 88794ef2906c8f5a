import { webcrypto } from "node:crypto";
import { describe, expect, it } from "vitest";
import { ACCOUNT_EXISTS, createDeviceAccountService, DEVICE_STORAGE_KEYS, INVALID_CREDENTIALS, NEW_PASSWORD_TOO_SHORT } from "./device";
import { PBKDF2_ITERATIONS } from "./passwordHash";
import { UnknownAccountError, type AccountStorage } from "./types";

function memoryStorage(): AccountStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

let ids = 0;
function service(storage = memoryStorage()) {
  return createDeviceAccountService({
    storage,
    crypto: webcrypto as unknown as Crypto,
    randomUUID: () => `user-${++ids}`,
    iterations: 1000, // the slow default is checked below; tests need not pay for it
  });
}

const row = (provider: string, balance: number) => ({ provider, balance, monthly_limit: null, reset_date: null, notes: null });

describe("on-device account service", () => {
  it("creates an account only when asked, then demands the same password", async () => {
    const storage = memoryStorage();
    const accounts = service(storage);
    const seen: (string | null)[] = [];
    accounts.onSessionChange((session) => seen.push(session?.user.email ?? null));

    await expect(accounts.signIn("me@example.con", "correct horse")).rejects.toThrow(UnknownAccountError);
    expect(storage.items.get(DEVICE_STORAGE_KEYS.accounts)).toBeUndefined();
    await expect(accounts.createAccount!("me@example.com", "short")).rejects.toThrow(NEW_PASSWORD_TOO_SHORT);
    await accounts.createAccount!(" Me@Example.com ", "correct horse");
    await expect(accounts.createAccount!("me@example.com", "another one")).rejects.toThrow(ACCOUNT_EXISTS);
    expect((await accounts.getSession())?.user.email).toBe("me@example.com");
    await accounts.signOut();
    expect(await accounts.getSession()).toBeNull();

    await expect(accounts.signIn("me@example.com", "wrong horse")).rejects.toThrow(INVALID_CREDENTIALS);
    expect(await accounts.getSession()).toBeNull();
    await accounts.signIn("me@example.com", "correct horse");
    expect(seen).toEqual(["me@example.com", null, "me@example.com"]);

    // The session survives a restart of the page.
    expect((await service(storage).getSession())?.user.email).toBe("me@example.com");
  });

  it("keeps passwords only as salted hashes: the stored text never holds the password", async () => {
    const storage = memoryStorage();
    const accounts = service(storage);
    await accounts.createAccount!("a@x.io", "hunter22");
    await accounts.signOut();
    await service(storage).createAccount!("b@x.io", "hunter22");
    const stored = storage.items.get(DEVICE_STORAGE_KEYS.accounts)!;
    // Prove the search would find a plain password before trusting its silence.
    expect(JSON.stringify({ password: "hunter22" })).toContain("hunter22");
    expect(stored).not.toContain("hunter22");
    expect(stored).not.toContain(btoa("hunter22"));
    const [a, b] = JSON.parse(stored) as { salt: string; hash: string }[];
    expect(a.salt).not.toBe(b.salt);
    expect(a.hash).not.toBe(b.hash);
    expect(PBKDF2_ITERATIONS).toBeGreaterThanOrEqual(600_000);
  });

  it("changes the password and stays signed in", async () => {
    const accounts = service();
    await accounts.createAccount!("c@x.io", "old-pass");
    await expect(accounts.updatePassword("short")).rejects.toThrow("Password must be at least 6 characters.");
    await accounts.updatePassword("new-pass");
    expect((await accounts.getSession())?.user.email).toBe("c@x.io");
    await accounts.signOut();
    await expect(accounts.signIn("c@x.io", "old-pass")).rejects.toThrow(INVALID_CREDENTIALS);
    await accounts.signIn("c@x.io", "new-pass");
  });

  it("keeps each account's token rows to itself, one per provider", async () => {
    const storage = memoryStorage();
    const accounts = service(storage);
    await accounts.createAccount!("a@x.io", "pass-a1");
    await accounts.upsertToken(row("openai", 10), "t1");
    await accounts.upsertToken(row("openai", 20), "t2");
    expect(await accounts.listTokens()).toEqual([row("openai", 20)]);
    await accounts.signOut();

    await accounts.createAccount!("b@x.io", "pass-b1");
    expect(await accounts.listTokens()).toEqual([]);
    await accounts.deleteToken("openai");
    await accounts.upsertToken(row("openai", 99), "t3");
    await accounts.signOut();

    await accounts.signIn("a@x.io", "pass-a1");
    expect(await accounts.listTokens()).toEqual([row("openai", 20)]);
    await accounts.signOut();
    await expect(accounts.listTokens()).rejects.toThrow("You must be signed in.");
  });
});
