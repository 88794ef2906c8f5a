// An automated accessibility audit of every screen in the real app: the standard engine runs inside
// the window on each page and state; no violation of impact serious or critical may remain.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { audit } from "./audit.mjs";
import { clickText, signIn } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";

async function expectClean(app, screen) {
  await app.screenshot(`a11y-${screen}`);
  const problems = await audit(app);
  assert.deepEqual(problems, [], `${screen}:\n${problems.join("\n")}`);
}

describe("accessibility audit", () => {
  let fresh;
  let app;

  before(async () => {
    fresh = makeHome();
    app = await startApp({ env: fresh.env });
  });

  after(async () => {
    if (app) await app.stop();
    rmSync(fresh.home, { recursive: true, force: true });
  });

  test("the dashboard, expanded and minimized", async () => {
    await expectClean(app, "dashboard");
    await clickText(app, "button", "MINIMIZE", { exact: false });
    await waitFor(() => app.evaluate(() => !document.querySelector('section[aria-label="Console deck"]')), { what: "the minimized bar" });
    await expectClean(app, "minimized");
    await clickText(app, "button", "OPEN", { exact: false });
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="Console deck"]')), { what: "the deck again" });
  });

  test("the sign-in dialog", async () => {
    await clickText(app, "button", "LOG IN");
    await waitFor(() => app.evaluate(() => !!document.querySelector('[aria-label="Sign In"]')), { what: "the dialog" });
    await expectClean(app, "sign-in");
    await app.evaluate(() => document.querySelector('[aria-label="Sign In"] button[aria-label="Close"]').click());
  });

  test("the protections, telemetry, history and profile pages", async () => {
    await clickText(app, "button", "PROTECTIONS", { exact: false });
    await expectClean(app, "protections");
    await clickText(app, "nav button", "TELEM", { exact: false });
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="Telemetry Log"]')), { what: "the telemetry page" });
    await expectClean(app, "telemetry");
    await clickText(app, "nav button", "HIST", { exact: false });
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="History"]')), { what: "the history page" });
    await expectClean(app, "history");
    await signIn(app, "ada@example.com", "correct horse");
    await clickText(app, "nav button", "PROFILE");
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="Account"]')), { what: "the profile page" });
    await expectClean(app, "profile");
  });
});
