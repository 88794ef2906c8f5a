// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createHostedAccountService } from "./hosted";
import type { AccountService, AccountStorage } from "./types";
import { FakeAccountServer } from "../testing/accountServer";

function memoryStorage(): AccountStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

let server: FakeAccountServer;
let aliceId: string;
let bobId: string;

beforeAll(async () => {
  server = await new FakeAccountServer().start();
  aliceId = server.addAccount("alice@example.com", "alice-secret");
  bobId = server.addAccount("bob@example.com", "bob-secret");
});
afterAll(() => server.stop());

function client(storage = memoryStorage()): AccountService {
  return createHostedAccountService({ url: server.url, publishableKey: server.publishableKey, storage });
}

const row = (provider: string, balance: number) => ({ provider, balance, monthly_limit: 1000, reset_date: "2025-03-05", notes: "n" });

describe("hosted account service", () => {
  it("signs in, keeps the session under ombrix-auth, tells listeners, and signs out", async () => {
    const storage = memoryStorage();
    const alice = client(storage);
    const seen: (string | null)[] = [];
    alice.onSessionChange((session) => seen.push(session?.user.email ?? null));
    await expect(alice.signIn("alice@example.com", "wrong")).rejects.toThrow("Invalid login credentials");
    await alice.signIn("alice@example.com", "alice-secret");
    expect(await alice.getSession()).toEqual({ user: { id: aliceId, email: "alice@example.com" } });
    expect(storage.items.has("ombrix-auth")).toBe(true);

    // A new client on the same storage finds the session again (a restart).
    expect((await client(storage).getSession())?.user.id).toBe(aliceId);

    await alice.signOut();
    expect(await alice.getSession()).toBeNull();
    expect(seen).toContain("alice@example.com");
    expect(seen.at(-1)).toBeNull();
  });

  it("changes the password and stays signed in", async () => {
    server.addAccount("carol@example.com", "carol-old");
    const carol = client();
    await carol.signIn("carol@example.com", "carol-old");
    await carol.updatePassword("carol-new");
    expect(server.passwordOf("carol@example.com")).toBe("carol-new");
    expect((await carol.getSession())?.user.email).toBe("carol@example.com");
    await expect(carol.updatePassword("carol-new")).rejects.toThrow("New password should be different from the old password.");
  });

  it("upserts on (user_id, provider) and overwrites with the values given", async () => {
    const alice = client();
    await alice.signIn("alice@example.com", "alice-secret");
    await alice.upsertToken(row("openai", 1200), "2025-01-01T00:00:00.000Z");
    await alice.upsertToken({ provider: "openai", balance: 5, monthly_limit: null, reset_date: null, notes: null }, "2025-01-02T00:00:00.000Z");
    expect(await alice.listTokens()).toEqual([{ provider: "openai", balance: 5, monthly_limit: null, reset_date: null, notes: null }]);
    const upserts = server.requests.filter((r) => r.method === "POST" && r.path === "/rest/v1/user_tokens");
    expect(upserts.at(-1)?.query.on_conflict).toBe("user_id,provider");
    expect(server.rows.filter((r) => r.user_id === aliceId)).toHaveLength(1);
    expect(server.rows.find((r) => r.user_id === aliceId)?.updated_at).toBe("2025-01-02T00:00:00.000Z");
  });

  it("never lets one account read or change another account's rows", async () => {
    const alice = client();
    const bob = client();
    await alice.signIn("alice@example.com", "alice-secret");
    await bob.signIn("bob@example.com", "bob-secret");
    await alice.upsertToken(row("anthropic", 777), "2025-01-01T00:00:00.000Z");

    expect(await bob.listTokens()).toEqual([]);
    await bob.upsertToken(row("anthropic", 1), "2025-01-01T00:00:00.000Z");
    await bob.deleteToken("anthropic");
    expect(await bob.listTokens()).toEqual([]);

    const alicesRow = server.rows.find((r) => r.user_id === aliceId && r.provider === "anthropic");
    expect(alicesRow?.balance).toBe(777);
    expect(server.rows.some((r) => r.user_id === bobId)).toBe(false);
    expect((await alice.listTokens()).map((r) => r.provider)).toContain("anthropic");

    await alice.deleteToken("anthropic");
    expect(server.rows.some((r) => r.user_id === aliceId && r.provider === "anthropic")).toBe(false);
  });

  it("refuses table access while signed out", async () => {
    await expect(client().listTokens()).rejects.toThrow("You must be signed in.");
  });
});
