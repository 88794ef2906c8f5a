// An automated accessibility audit of every screen in the real app: the standard engine runs inside
// the window on each page and state; no violation of impact serious or critical may remain.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { clickText, signIn } from "./console_page.mjs";
import { makeHome, ROOT, startApp, waitFor } from "./harness.mjs";

const AXE_SOURCE = readFileSync(createRequire(join(ROOT, "ui", "package.json")).resolve("axe-core/axe.min.js"), "utf8");
const BLOCKING = new Set(["serious", "critical"]);

// Runs the audit on the page as it is now; answers the blocking violations, one line per element.
async function audit(app) {
  const installed = await app.evaluate(() => typeof window.axe !== "undefined");
  if (!installed) {
    const { exceptionDetails } = await app.session.send("Runtime.evaluate", { expression: AXE_SOURCE });
    assert.equal(exceptionDetails, undefined, "the audit engine loads");
  }
  const violations = await app.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(" ")} — ${n.failureSummary.replace(/\s+/g, " ").slice(0, 220)}`),
    }));
  });
  return violations.filter((v) => BLOCKING.has(v.impact)).flatMap((v) => v.nodes.map((node) => `${v.impact} ${v.id} (${v.help}): ${node}`));
}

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

  test("the protections, telemetry and profile pages", async () => {
    await clickText(app, "button", "PROTECTIONS", { exact: false });
    await expectClean(app, "protections");
    await clickText(app, "nav button", "TELEM", { exact: false });
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="Telemetry Log"]')), { what: "the telemetry page" });
    await expectClean(app, "telemetry");
    await signIn(app, "ada@example.com", "correct horse");
    await clickText(app, "nav button", "PROFILE");
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="Account"]')), { what: "the profile page" });
    await expectClean(app, "profile");
  });
});
