// A first start on an empty home folder: the deck says how to reach a first answer, and following it
// (start a local runtime, detect it, send) gets one without any other set-up.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { CHIP_LABELS, clickText, textOf, typeTask, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const OLLAMA = "CH_04 // OLLAMA";
const hint = 'div[role="note"][aria-label="Getting started"]';
const pressedChips = (app) =>
  app.evaluate(
    (labels) => [...document.querySelectorAll('button[aria-pressed="true"]')].map((chip) => chip.textContent.trim()).filter((text) => labels.includes(text)),
    Object.values(CHIP_LABELS),
  );

describe("first run", () => {
  let fresh;
  let app;
  let ollama;

  before(async () => {
    fresh = makeHome();
    app = await startApp({ env: fresh.env });
  });

  after(async () => {
    if (app) await app.stop();
    await ollama?.close();
    rmSync(fresh.home, { recursive: true, force: true });
  });

  test("from an empty home folder to a first local answer by following the deck's line", async () => {
    const line = await waitFor(() => textOf(app, hint), { what: "the getting-started line" });
    assert.match(line, /No channel is ready yet/);
    // Nothing can answer yet, so nothing is chosen, and SEND says why.
    assert.deepEqual(await pressedChips(app), []);
    await clickText(app, `${hint} button`, "DETECT LOCAL RUNTIMES");
    await waitFor(async () => (await textOf(app, `${hint} [role="status"]`)) === "No local runtime answered yet.", { what: "nothing found" });

    ollama = await startModelServer({ name: "ollama", models: ["llama3:8b"], port: 11434 });
    await clickText(app, `${hint} button`, "DETECT LOCAL RUNTIMES");
    await waitFor(async () => (await textOf(app, hint)) === null, { what: "the line to go once a channel is ready" });
    await waitForStrip(app, OLLAMA, (strip) => strip.status === "LIVE", "LIVE");

    // The runtime it found is chosen; no channel without a key is.
    assert.deepEqual(await pressedChips(app), ["OLLAMA"]);
    await typeTask(app, "say hello");
    await clickText(app, "button", "SEND");
    const answered = await waitForStrip(app, OLLAMA, (strip) => strip.output?.includes("ollama heard: say hello"), "the first answer");
    assert.doesNotMatch(answered.output, /\[error\]/);
    assert.equal(await app.evaluate(() => document.querySelectorAll('[data-error]').length), 0);
    await app.screenshot("first-run-answered");
  });
});
