// A first start on an empty home folder: the deck says how to reach a first answer, and following it
// (start a local runtime, detect it, send) gets one without any other set-up.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { clickText, textOf, typeTask, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const OLLAMA = "CH_04 // OLLAMA";
const hint = 'div[role="note"][aria-label="Getting started"]';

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
    await clickText(app, `${hint} button`, "DETECT LOCAL RUNTIMES");
    await waitFor(async () => (await textOf(app, `${hint} [role="status"]`)) === "No local runtime answered yet.", { what: "nothing found" });

    ollama = await startModelServer({ name: "ollama", models: ["llama3:8b"], port: 11434 });
    await clickText(app, `${hint} button`, "DETECT LOCAL RUNTIMES");
    await waitFor(async () => (await textOf(app, hint)) === null, { what: "the line to go once a channel is ready" });
    await waitForStrip(app, OLLAMA, (strip) => strip.status === "LIVE", "LIVE");

    await clickText(app, "button", "CLAUDE");
    await clickText(app, "button", "OLLAMA");
    await typeTask(app, "say hello");
    await clickText(app, "button", "SEND");
    await waitForStrip(app, OLLAMA, (strip) => strip.output?.includes("ollama heard: say hello"), "the first answer");
  });
});
