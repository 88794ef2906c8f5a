// Settings and the sign-in survive a hard end of the app: each change is killed (SIGKILL) 100 ms after the
// page shows it, well inside the seconds the web engine waits before writing its own storage, and the
// next start on the same home folder must still have it.
import assert from "node:assert/strict";
import { readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { clickSelector, clickText, pickOnly, pressKey, signIn, textOf, typeInto, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const LMSTUDIO = "CH_05 // LMSTUDIO";
const CLAUDE = "CH_02 // CLAUDE";
const stored = (app, key) => app.evaluate((name) => localStorage.getItem(name), key);
const hasProfile = (app) => app.evaluate(() => [...document.querySelectorAll("nav button")].some((b) => b.textContent.includes("PROFILE")));

describe("settings and sign-in after a crash", () => {
  let fresh;
  let app;
  let lmstudio;

  const crashAndRestart = async () => {
    await sleep(100);
    assert.deepEqual(await app.stop({ signal: "SIGKILL" }), { code: null, signal: "SIGKILL" });
    app = await startApp({ env: fresh.env });
  };

  before(async () => {
    fresh = makeHome();
    lmstudio = await startModelServer({ name: "lmstudio", models: ["qwen2.5-7b"], port: 1234 });
    app = await startApp({ env: fresh.env });
  });

  after(async () => {
    if (app) await app.stop();
    await lmstudio?.close();
    rmSync(fresh.home, { recursive: true, force: true });
  });

  test("a sign-in killed 10 s later and after a clean quit is still there with its profile page", async () => {
    await signIn(app, "ada@example.com", "correct horse");
    await waitFor(() => hasProfile(app), { what: "the PROFILE tab" });
    assert.deepEqual(await app.invoke("vault_store_key", { provider: "anthropic", key: "sk-ant-restart-0000000000" }), { ok: null });
    await sleep(10_000);
    assert.deepEqual(await app.stop({ signal: "SIGKILL" }), { code: null, signal: "SIGKILL" });
    app = await startApp({ env: fresh.env });
    await waitFor(() => hasProfile(app), { what: "the PROFILE tab after a crash" });

    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    app = await startApp({ env: fresh.env });
    await waitFor(() => hasProfile(app), { what: "the PROFILE tab after a quit" });
    // The key hints follow the restored sign-in: the stored key's strip is armed without signing in again.
    await waitForStrip(app, CLAUDE, (s) => s.status === "LIVE", "LIVE from the stored key");
    await clickText(app, "nav button", "PROFILE");
    await waitFor(async () => (await textOf(app, 'section[aria-label="Account"]'))?.includes("ada@example.com"), {
      what: "the Account section without signing in again",
    });
    await app.invoke("vault_delete_key", { provider: "anthropic" });
  });

  test("a port blocked 100 ms before a crash is still blocked, and a task to it is refused before any request", async () => {
    await clickText(app, "nav button", "PROFILE");
    await typeInto(app, 'input[aria-label="Port to block"]', "1234");
    await pressKey(app, "Enter");
    await waitFor(async () => (await textOf(app, 'section[aria-label="Custom Port Blocklist"]')).includes("1234"), { what: "the port chip" });
    await crashAndRestart();

    assert.equal(await stored(app, "ombrix.custom-blocklist-ports"), "[1234]");
    await useLocalEndpoints(app, { lmstudio: 1234 });
    await waitForStrip(app, LMSTUDIO, (s) => s.status === "LIVE", "LIVE");
    await pickOnly(app, ["lmstudio"]);
    await typeTask(app, "say hello");
    await clickText(app, "button", "SEND");
    const strip = await waitForStrip(app, LMSTUDIO, (s) => s.output?.includes("Blocked by Port Director"), "the refusal");
    assert.equal(lmstudio.requests.filter((request) => request.url === "/v1/chat/completions").length, 0, strip.output);
  });

  test("a SIEM URL saved and the grid switched off 100 ms before a crash are both kept", async () => {
    await clickText(app, "nav button", "PROFILE");
    await typeInto(app, 'input[aria-label="SIEM webhook URL"]', "https://siem.example/services/collector/event");
    await clickText(app, 'section[aria-label="SIEM Webhook"] button', "SAVE");
    await clickText(app, "nav button", "DASH");
    await clickText(app, 'button[role="switch"]', "CONNECTED", { exact: false });
    await waitFor(async () => (await stored(app, "ombrix.grid-connected")) === "false", { what: "the switch to turn" });
    await crashAndRestart();

    assert.equal(await stored(app, "ombrix.siem-webhook-url"), "https://siem.example/services/collector/event");
    assert.equal(await stored(app, "ombrix.grid-connected"), "false");
    assert.equal(
      await app.evaluate(() => [...document.querySelectorAll('button[role="switch"]')].some((b) => b.textContent.includes("SOVEREIGN"))),
      true,
    );
  });

  test("a damaged settings file is moved aside, said so on screen, and the page's own copy stays", async () => {
    const dataDir = join(fresh.env.XDG_DATA_HOME, "com.ombrix.toolbar");
    await app.stop();
    writeFileSync(join(dataDir, "settings.json"), '{"ombrix.grid-connected": tru');
    app = await startApp({ env: fresh.env });

    const notice = await waitFor(() => textOf(app, '[role="alert"]'), { what: "the notice" });
    assert.match(notice, /was damaged .* and moved aside to .*settings\.json\.damaged-/);
    assert.ok(readdirSync(dataDir).some((name) => name.startsWith("settings.json.damaged-")));
    assert.equal(await stored(app, "ombrix.grid-connected"), "false");
    await app.screenshot("settings-damaged-notice");
    await clickSelector(app, 'button[aria-label="Dismiss notice"]');
    await waitFor(async () => (await textOf(app, '[role="alert"]')) === null, { what: "the notice to go" });
  });
});
