import { describe, expect, it } from "vitest";
import { FakeAccount } from "../../testing/testHarness";
import { accountLink } from "./account";

describe("accountLink", () => {
  it("starts from the session the service holds when the page loads", async () => {
    const link = accountLink(new FakeAccount({ id: "u1", email: "ada@example.com" }));
    expect(link.currentUser()).toBeNull();
    await Promise.resolve();
    await Promise.resolve();
    expect(link.currentUser()).toEqual({ id: "u1", email: "ada@example.com" });
  });

  it("never lets the start-up read override a newer session change", async () => {
    const service = new FakeAccount(null);
    const link = accountLink(service);
    const seen: unknown[] = [];
    link.onSessionChange((user) => seen.push(user));
    service.change({ id: "u2", email: "bo@example.com" });
    await Promise.resolve();
    await Promise.resolve();
    expect(link.currentUser()).toEqual({ id: "u2", email: "bo@example.com" });
    expect(seen).toEqual([{ id: "u2", email: "bo@example.com" }]);
  });
});
