// The whole daily round in the real app with the keyboard alone, no mouse event: type and send, open
// the compare view, move to the third answer, copy it, close, go to HIST, search, open the run, and
// send it again. Each step's focus is on screen in a screenshot.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { audit } from "./audit.mjs";
import { pressChord, pressKey, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const RUNTIMES = { ollama: "CH_04 // OLLAMA", lmstudio: "CH_05 // LMSTUDIO", vllm: "CH_06 // VLLM" };
const TASK = "name a striped animal";

const focused = (app) =>
  app.evaluate(() => {
    const element = document.activeElement;
    return {
      label: element?.getAttribute("aria-label") ?? null,
      text: element?.textContent?.trim().slice(0, 40) ?? "",
      column: element?.closest("[data-column]")?.dataset.column ?? null,
      inDialog: !!element?.closest('[role="dialog"]'),
    };
  });
const dialogShown = (app) => app.evaluate(() => !!document.querySelector('[role="dialog"][aria-modal="true"]'));
const readClipboard = () => execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8" });

// Presses Tab until the focus is on an element whose text starts with `text`; answers the presses.
async function tabTo(app, text, most = 25) {
  for (let presses = 1; presses <= most; presses += 1) {
    await pressKey(app, "Tab");
    if ((await focused(app)).text.startsWith(text)) return presses;
  }
  throw new Error(`no Tab stop reads ${text} within ${most} presses`);
}

describe("the keyboard alone", () => {
  let fresh;
  let app;
  const servers = {};

  before(async () => {
    for (const name of Object.keys(RUNTIMES)) servers[name] = await startModelServer({ name, answer: (prompt) => `${name}: a zebra, for ${prompt}` });
    fresh = makeHome("ombrix-keyboard-");
    app = await startApp({ env: fresh.env });
    await useLocalEndpoints(app, Object.fromEntries(Object.keys(RUNTIMES).map((name) => [name, servers[name].port])));
    for (const short of Object.values(RUNTIMES)) await waitForStrip(app, short, (strip) => strip.status === "LIVE", "LIVE");
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    for (const server of Object.values(servers)) await server.close();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test("send, compare, copy the third answer, then find the run in HIST and send it again", async () => {
    // At start the focus is in the task field.
    await waitFor(async () => (await focused(app)).label === "Task", { what: "the task field focused at start" });
    await app.session.send("Input.insertText", { text: TASK });
    await pressChord(app, "Enter", { ctrl: true });
    for (const [name, short] of Object.entries(RUNTIMES)) {
      await waitForStrip(app, short, (strip) => strip.output === `${name}: a zebra, for ${TASK}`, "the answer");
    }
    await app.screenshot("keyboard-1-sent");

    await pressChord(app, "c", { ctrl: true, shift: true });
    await waitFor(() => dialogShown(app), { what: "the compare view" });
    await waitFor(async () => (await focused(app)).column === "ollama", { what: "the first answer focused" });
    await pressKey(app, "ArrowRight");
    await pressKey(app, "ArrowRight");
    await waitFor(async () => (await focused(app)).column === "vllm", { what: "the third answer focused" });
    await app.screenshot("keyboard-2-third-column");
    await pressChord(app, "a", { ctrl: true, shift: true });
    await waitFor(() => readClipboard() === `vllm: a zebra, for ${TASK}`, { what: "the third answer on the clipboard" });
    await pressKey(app, "Escape");
    await waitFor(async () => !(await dialogShown(app)), { what: "the view to close" });

    await pressChord(app, "3", { ctrl: true });
    await waitFor(async () => (await focused(app)).label === "Search history", { what: "HIST's search focused" });
    await app.session.send("Input.insertText", { text: "zebra" });
    await waitFor(() => app.evaluate(() => document.querySelectorAll('[data-testid="history-run"]').length === 1), { what: "the run found" });
    await app.screenshot("keyboard-3-history");
    await tabTo(app, "OPEN");
    await pressKey(app, "Enter");
    await waitFor(() => dialogShown(app), { what: "the saved run opened" });
    assert.equal((await focused(app)).inDialog, true);
    await pressKey(app, "Escape");
    await waitFor(async () => !(await dialogShown(app)), { what: "the saved run's view to close" });
    // The focus went back to OPEN; SEND AGAIN is the next stop.
    assert.match((await focused(app)).text, /OPEN/);
    await pressKey(app, "Tab");
    assert.match((await focused(app)).text, /SEND AGAIN/);
    await app.screenshot("keyboard-4-send-again");
    await pressKey(app, "Enter");
    await waitFor(() => app.evaluate(() => document.querySelector('textarea[aria-label="Task"]')?.value), { what: "the task back in the field" });
    assert.equal(await app.evaluate(() => document.querySelector('textarea[aria-label="Task"]').value), TASK);
    assert.equal((await focused(app)).label, "Task");
    await app.screenshot("keyboard-5-task-again");
    assert.deepEqual(await audit(app), [], "the dashboard after the keyboard round");

    // The skip link is the first Tab stop from the top of the page.
    await app.evaluate(() => document.activeElement?.blur());
    const presses = await tabTo(app, "Skip to task", 1);
    await pressKey(app, "Enter");
    await waitFor(async () => (await focused(app)).label === "Task", { what: "the skip link to reach the task" });
    console.log(`# Tab presses from the top of the page to the task field: ${presses} (then Enter)`);
  });
});
