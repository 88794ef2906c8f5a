// The telemetry page in the real app: the W&B export filing usage rows in LOCAL mode, then the model
// filter, the pager, deleting a row and the CSV download of the shown page.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { clickSelector, clickText, pickOnly, setInputValue, textOf, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const SEEDED = 120;
const SEED_MODELS = ["grok", "claude", "ollama", "lmstudio"];

function seedEvents() {
  const start = Date.parse("2026-03-01T08:00:00.000Z");
  return Array.from({ length: SEEDED }, (_, i) => ({
    id: `evt_${start + i}_seed${i}`,
    created_at: new Date(start + i * 60_000).toISOString(),
    session_id: `sess_seeded_${String(i).padStart(4, "0")}`,
    model: SEED_MODELS[i % SEED_MODELS.length],
    event_type: "token_tick",
    tokens_consumed: 100 + i,
    cost_usd: (100 + i) * 0.000002,
    rft_level: 2,
    wandb_mode: "LOCAL",
  }));
}

const tableRows = (app) =>
  app.evaluate(() =>
    [...document.querySelectorAll('section[aria-label="Telemetry Log"] tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent.trim())),
  );
const totalRecords = async (app) => Number((await textOf(app, '[data-testid="card-Total Records"]')).replaceAll(",", ""));
const pagerText = (app) => textOf(app, 'nav[aria-label="Pages"] span');

// Types into the model filter one key at a time, as the keyboard would.
async function typeFilter(app, text) {
  await clickSelector(app, 'input[placeholder="Filter by model…"]');
  for (const character of text) await app.session.send("Input.insertText", { text: character });
}


describe("the telemetry page", () => {
  let app;
  let home;
  let ollama;

  before(async () => {
    const fresh = makeHome();
    home = fresh.home;
    ollama = await startModelServer({ name: "ollama", models: ["llama3:8b"], promptTokens: 8, completionTokens: 4 });
    app = await startApp({ env: fresh.env });
    await useLocalEndpoints(app, { ollama: ollama.port });
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await ollama?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("with W&B on LOCAL a task's token usage is filed and shows on the page", async () => {
    await waitForStrip(app, "CH_04 // OLLAMA", (strip) => strip.status === "LIVE", "LIVE");
    await clickText(app, "button", "LOCAL");
    await pickOnly(app, ["ollama"]);
    await typeTask(app, "count to three");
    await clickText(app, "button", "SEND");
    await waitForStrip(app, "CH_04 // OLLAMA", (strip) => strip.tokens === "12", "12 tokens");

    // The export files its records at its next five-second flush.
    const usage = await waitFor(
      async () => {
        const { ok } = await app.invoke("read_telemetry", { offset: 0, limit: 50 });
        return ok.rows.find((row) => row.session_id.startsWith("sess_") && row.model === "ollama");
      },
      { what: "the usage record", timeoutMs: 15_000 },
    );
    assert.equal(usage.event_type, "token_tick");
    assert.equal(usage.tokens_consumed, 12);
    assert.equal(usage.wandb_mode, "LOCAL");
    assert.equal(usage.metadata, undefined);

    await clickText(app, "nav button", "TELEM");
    const row = await waitFor(async () => (await tableRows(app)).find((cells) => cells[1] === `…${usage.session_id.slice(-8)}`), {
      what: "the usage row in the table",
    });
    assert.deepEqual(row.slice(2, 8), ["Ollama", "token_tick", "12", `$${usage.cost_usd.toFixed(8)}`, String(usage.rft_level), "LOCAL"]);
  });

  test("the model filter, the pager and deleting a row", async () => {
    const appended = await app.invoke("append_telemetry", { events: seedEvents() });
    assert.ok(!appended.error, appended.error);
    await clickText(app, "nav button", "DASH");
    await clickText(app, "nav button", "TELEM");
    await waitFor(async () => (await totalRecords(app)) >= SEEDED, { what: "the seeded records" });
    const total = await totalRecords(app);

    await typeFilter(app, "lmstudio");
    await waitFor(async () => (await totalRecords(app)) === SEEDED / SEED_MODELS.length, { what: "the filtered total" });
    const filtered = await tableRows(app);
    assert.equal(filtered.length, SEEDED / SEED_MODELS.length);
    assert.ok(filtered.every((cells) => cells[2] === "LM Studio"), JSON.stringify(filtered));

    await setInputValue(app, 'input[placeholder="Filter by model…"]', "");
    await waitFor(async () => (await totalRecords(app)) === total, { what: "the whole log again" });
    assert.equal(await pagerText(app), `1–50 of ${total}`);
    const firstPage = await tableRows(app);
    await clickText(app, 'nav[aria-label="Pages"] button', "Next");
    await waitFor(async () => (await pagerText(app)) === `51–100 of ${total}`, { what: "the second page" });
    const secondPage = await tableRows(app);
    assert.equal(secondPage.length, 50);
    assert.notDeepEqual(secondPage[0], firstPage[0]);

    const doomed = secondPage[0];
    await clickSelector(app, 'section[aria-label="Telemetry Log"] tbody tr button[aria-label="Delete row"]');
    await waitFor(async () => (await totalRecords(app)) === total - 1, { what: "the total to drop by one" });
    assert.deepEqual((await tableRows(app))[0], secondPage[1]);
    assert.equal((await tableRows(app)).length, 49);
    const { ok } = await app.invoke("read_telemetry", { offset: 0, limit: 1000 });
    assert.equal(ok.total, total - 1);
    assert.ok(!ok.rows.some((row) => `…${row.session_id.slice(-8)}` === doomed[1] && row.tokens_consumed === Number(doomed[4])));
    await app.screenshot("telemetry");
  });

  test("CSV saves the shown page to the download folder", async () => {
    const shown = await tableRows(app);
    await clickText(app, "button", "CSV");
    const downloads = join(home, "Downloads");
    const name = await waitFor(
      () => {
        try {
          return readdirSync(downloads).find((file) => /^telemetry-\d+\.csv$/.test(file));
        } catch {
          return undefined;
        }
      },
      { what: "the CSV file" },
    );
    const lines = await waitFor(() => {
      const text = readFileSync(join(downloads, name), "utf8");
      const split = text.split("\n");
      return split.length === shown.length + 1 && split;
    }, { what: "the whole CSV" });
    assert.equal(lines[0], "Time,Session,Model,Event,Tokens,Cost USD,RFT Level,Mode");
    const [createdAt, session, model, event, tokens, cost, rft, mode] = lines[1].split(",");
    assert.match(createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual([`…${session}`, model, event, tokens, `$${cost}`, rft, mode], [shown[0][1], shown[0][2], shown[0][3], shown[0][4].replaceAll(",", ""), shown[0][5], shown[0][6], shown[0][7]]);
  });
});
