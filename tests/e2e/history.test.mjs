// The history in the real app: a task sent to a local runtime is kept, and after a restart the HIST
// page finds it by a word of its answer, opens it side by side, and sends its task again.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { clickText, pickOnly, pressKey, textOf, typeInto, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const LMSTUDIO = "CH_05 // LMSTUDIO";
const TASK = "Which animal has stripes?";
const ANSWER = "The **zebra** has stripes.\n\n| animal | stripes |\n|---|---|\n| zebra | yes |\n";
const runTexts = (app) => app.evaluate(() => [...document.querySelectorAll('[data-testid="history-run"]')].map((item) => item.textContent));

describe("history across a restart", () => {
  let fresh;
  let app;
  let lmstudio;

  before(async () => {
    fresh = makeHome();
    lmstudio = await startModelServer({ name: "lmstudio", models: ["qwen2.5-7b"], port: 1234, answer: () => ANSWER });
    app = await startApp({ env: fresh.env });
    await useLocalEndpoints(app, { lmstudio: 1234 });
  });

  after(async () => {
    if (app) await app.stop();
    await lmstudio?.close();
    rmSync(fresh.home, { recursive: true, force: true });
  });

  test("a sent task is kept, found by a word of its answer after a restart, opened and sent again", async () => {
    await waitForStrip(app, LMSTUDIO, (strip) => strip.status === "LIVE", "LIVE");
    await pickOnly(app, ["lmstudio"]);
    await typeTask(app, TASK);
    await clickText(app, "button", "SEND");
    await waitForStrip(app, LMSTUDIO, (strip) => strip.output?.includes("zebra"), "the answer");
    await waitFor(async () => (await app.invoke("history_search", { query: "" })).ok?.total === 1, { what: "the run to be kept" });

    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    app = await startApp({ env: fresh.env });
    await clickText(app, "nav button", "HIST", { exact: false });
    await typeInto(app, 'input[aria-label="Search history"]', "zebr");
    const [found] = await waitFor(async () => {
      const texts = await runTexts(app);
      return texts.length === 1 && texts;
    }, { what: "one run found by the start of a word of its answer" });
    assert.ok(found.includes(TASK) && found.includes("LM STUDIO"), found);
    const marked = await app.evaluate(() => [...document.querySelectorAll('[data-testid="history-run"] mark')].map((mark) => mark.textContent));
    assert.ok(marked.length > 0 && marked.every((word) => word.toLowerCase() === "zebra"), JSON.stringify(marked));
    await app.screenshot("history-page");

    await clickText(app, '[data-testid="history-run"] button', "OPEN", { exact: false });
    await waitFor(() => app.evaluate(() => !!document.querySelector('[role="dialog"] table')), { what: "the saved answer's table rendered" });
    await app.screenshot("history-compare-view");
    await pressKey(app, "Escape");
    await waitFor(() => app.evaluate(() => !document.querySelector('[role="dialog"]')), { what: "the view to close" });

    await clickText(app, '[data-testid="history-run"] button', "SEND AGAIN", { exact: false });
    await waitFor(async () => (await app.evaluate(() => document.querySelector('textarea[aria-label="Task"]')?.value)) === TASK, {
      what: "the task in the composer",
    });
    assert.equal(await textOf(app, 'nav button[aria-current="page"]'), "DASH");
  });
});
