// The real app built with a hosted account service, against a substitute of that service on the
// build's loopback address: sign-in through the hosted client, the account's own token rows only,
// a refused password, and signing out.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { clickSelector, clickText, signIn, textOf, typeInto } from "./console_page.mjs";
import { hostedBinaryPath, importPageModule, makeHome, startApp, waitFor } from "./harness.mjs";
import { listenError } from "./ports.mjs";

const SERVICE_PORT = Number(new URL(process.env.OMBRIX_HOSTED_ACCOUNT_URL || "http://127.0.0.1:47620").port);

describe("a build with a hosted account service", () => {
  let app;
  let home;
  let service;
  let aliceId;
  let bobId;

  before(async () => {
    const { FakeAccountServer } = await importPageModule("src/testing/accountServer.ts");
    service = await new FakeAccountServer().start(SERVICE_PORT).catch((error) => {
      throw listenError(SERVICE_PORT, error, "the substitute account service");
    });
    aliceId = service.addAccount("alice@example.com", "alice-secret");
    bobId = service.addAccount("bob@example.com", "bob-secret");
    service.rows.push({ user_id: bobId, provider: "anthropic", balance: 777, monthly_limit: null, reset_date: null, notes: "bob's", updated_at: "2026-01-01T00:00:00Z" });
    const fresh = makeHome();
    home = fresh.home;
    app = await startApp({ binary: hostedBinaryPath(), env: fresh.env });
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await service?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("a wrong password shows the service's message and keeps the dialog open", async () => {
    await clickText(app, "button", "LOG IN");
    await waitFor(() => app.evaluate(() => document.querySelector('[aria-label="Sign In"]') !== null), { what: "the dialog" });
    assert.equal(await app.evaluate(() => document.querySelector('[aria-label="Sign In"]').textContent.includes("Account on this device")), false);
    await typeInto(app, '[aria-label="Sign In"] input[type="email"]', "alice@example.com");
    await typeInto(app, '[aria-label="Sign In"] input[type="password"]', "wrong");
    await clickText(app, '[aria-label="Sign In"] button', "SIGN IN");
    await waitFor(async () => (await textOf(app, '[aria-label="Sign In"]'))?.includes("Invalid login credentials"), { what: "the error" });
    await clickSelector(app, '[aria-label="Sign In"] button[aria-label="Close"]');
  });

  test("signing in reads and writes only the account's own token rows", async () => {
    await waitFor(() => app.evaluate(() => !document.querySelector('[aria-label="Sign In"]')), { what: "the dialog to close" });
    await signIn(app, "alice@example.com", "alice-secret");
    await clickText(app, "nav button", "PROFILE");
    await waitFor(async () => (await textOf(app, 'section[aria-label="Account"]'))?.includes("alice@example.com"), { what: "the Account section" });

    await clickText(app, "button", "Token Management");
    await typeInto(app, 'input[aria-label="OpenAI Balance"]', "1200");
    await typeInto(app, 'input[aria-label="OpenAI Monthly Limit"]', "1000");
    await clickText(app, '[data-testid="token-card-openai"] button', "SAVE TOKEN");
    await waitFor(async () => (await textOf(app, '[data-testid="token-card-openai"]')).includes("LIMIT REACHED"), { what: "LIMIT REACHED" });
    assert.ok((await textOf(app, '[data-testid="token-card-openai"]')).includes("Balance 1,200 / 1,000 tokens"));
    // Bob's row stays his: not shown to Alice, not changed.
    assert.ok(!(await textOf(app, '[data-testid="token-card-anthropic"]')).includes("777"));

    const alice = service.rows.filter((row) => row.user_id === aliceId);
    assert.deepEqual(
      alice.map(({ provider, balance, monthly_limit: limit }) => ({ provider, balance, limit })),
      [{ provider: "openai", balance: 1200, limit: 1000 }],
    );
    assert.equal(service.rows.find((row) => row.user_id === bobId).balance, 777);
    assert.ok(await app.evaluate(() => localStorage.getItem("ombrix-auth") !== null));
  });

  test("logging out ends the session and hides the profile", async () => {
    await clickText(app, "button", "LOG OUT");
    await waitFor(async () => !(await app.evaluate(() => [...document.querySelectorAll("nav button")].some((b) => b.textContent.includes("PROFILE")))), {
      what: "the PROFILE entry to go",
    });
    assert.equal(await app.evaluate(() => localStorage.getItem("ombrix-auth")), null);
    assert.ok(service.requests.some((request) => request.path === "/auth/v1/logout"));
  });
});
