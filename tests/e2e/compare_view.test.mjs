// The compare view in the real app: two local runtimes answer Markdown holding a code block, a table,
// a link, an image on the runtime's own server and raw HTML with a handler, and a hosted channel
// without a key fails. The answers show side by side, rendered safely, the failure as an error; the
// image is never fetched; Copy puts the exact source on the system
// clipboard; a link goes to the desktop's browser and the window stays where it is.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";

import { audit } from "./audit.mjs";
import { clickSelector, clickText, pickOnly, pressKey, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { fakeBrowser, START_URL, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const GROK = "CH_01 // GROK";
const OLLAMA = "CH_04 // OLLAMA";
const LMSTUDIO = "CH_05 // LMSTUDIO";
const DOCS = "https://docs.example.test/guide?page=2";

// An answer a model could give, pointing its image and its raw HTML at the runtime's own server, so a
// fetch would show up there. It ends in spaces and line breaks, which Copy must keep.
function markdownAnswer(name, port) {
  return [
    `## ${name} on sorting`,
    "",
    "```python",
    "def merge(a, b):",
    "    return sorted(a + b)  # not really",
    "```",
    "",
    "| sort | stable |",
    "|------|--------|",
    "| merge | yes |",
    "| quick | no |",
    "",
    `Read [the guide](${DOCS}).`,
    "",
    `![a chart of ${name}](http://127.0.0.1:${port}/chart.png)`,
    "",
    `<img src="http://127.0.0.1:${port}/raw.png" onerror="window.__pwned = '${name}'">`,
    "",
    "Done.  ",
    "",
  ].join("\n");
}

// Fourteen columns of long single words: too wide for a column of the view, so the table must scroll.
const WIDE_WORDS = ["throughput", "observability", "latency", "reproducibility", "configuration", "determinism"];
function wideTable(name) {
  const header = Array.from({ length: 14 }, (_, at) => `${name}${at + 1}`);
  const row = (shift) => header.map((_, at) => WIDE_WORDS[(at + shift) % WIDE_WORDS.length]);
  const line = (cells) => `| ${cells.join(" | ")} |`;
  return [line(header), line(header.map(() => "---")), line(row(0)), line(row(1)), line(row(2))].join("\n");
}

function readClipboard() {
  return execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8" });
}

const dialogShown = (app) => app.evaluate(() => !!document.querySelector('[role="dialog"][aria-modal="true"]'));
const visibleColumns = (app) =>
  app.evaluate(() => [...document.querySelectorAll('[role="dialog"] [data-column]')].filter((column) => !column.hidden).map((column) => column.dataset.column));

describe("the compare view", () => {
  let app;
  let ollama;
  let lmstudio;
  let browser;
  const answers = {};

  before(async () => {
    const servers = {};
    for (const name of ["ollama", "lmstudio"]) {
      servers[name] = await startModelServer({
        name,
        models: [`${name}-coder`],
        answer: (prompt) => (answers[name] = prompt.includes("wide table") ? wideTable(name) : markdownAnswer(name, servers[name].port)),
      });
    }
    ({ ollama, lmstudio } = servers);
    browser = fakeBrowser();
    app = await startApp({ env: { BROWSER: browser.program } });
    // GROK must fail for want of a key; an earlier test in the same keyring may have stored one.
    await app.invoke("vault_delete_key", { provider: "grok" });
    await useLocalEndpoints(app, { ollama: ollama.port, lmstudio: lmstudio.port });
    await waitForStrip(app, OLLAMA, (strip) => strip.status === "LIVE", "LIVE");
    await waitForStrip(app, LMSTUDIO, (strip) => strip.status === "LIVE", "LIVE");
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await ollama?.close();
    await lmstudio?.close();
  });

  test("Expand shows both answers side by side, rendered safely, with nothing fetched", async () => {
    assert.equal(await app.evaluate(() => document.querySelector("button[title^='Send a task first']")?.disabled), true);
    await pickOnly(app, ["grok", "ollama", "lmstudio"]); // GROK has no key stored: it fails at once
    await typeTask(app, "compare merge and quick sort");
    await clickText(app, "button", "SEND");
    await waitForStrip(app, OLLAMA, (strip) => strip.output?.includes("ollama on sorting"), "the answer");
    await waitForStrip(app, LMSTUDIO, (strip) => strip.output?.includes("lmstudio on sorting"), "the answer");
    await waitForStrip(app, GROK, (strip) => strip.output?.startsWith("[error] "), "the error");
    const errorMarked = await app.evaluate(
      () => !!document.querySelector('section[aria-label="CH_01 // GROK"] [data-testid="output"] [data-error] svg[aria-label="Error"]'),
    );
    assert.equal(errorMarked, true);
    await app.screenshot("compare-deck-strips");
    assert.deepEqual(await audit(app), [], "the strips with their answers, Expand and Copy");

    await clickSelector(app, 'button[aria-label="Expand LM STUDIO answer"]');
    await waitFor(() => dialogShown(app), { what: "the compare view" });
    // Colouring arrives with the highlighter, loaded on the first code block.
    await waitFor(
      () => app.evaluate(() => [...document.querySelectorAll('[role="dialog"] pre')].filter((pre) => pre.querySelector(".hljs-keyword")).length === 2),
      { what: "both code blocks coloured" },
    );

    const view = await app.evaluate(() => {
      const dialog = document.querySelector('[role="dialog"]');
      const columns = [...dialog.querySelectorAll("[data-column]")];
      return {
        task: dialog.querySelector('[data-testid="compare-task"]').textContent,
        focused: document.activeElement?.closest("[data-column]")?.dataset.column,
        columns: columns.map((column) => ({
          channel: column.dataset.column,
          heading: column.querySelector("h3").textContent,
          model: column.querySelector("header span").textContent,
          state: column.querySelector('[data-testid="answer-state"]').textContent,
          figures: [...column.querySelectorAll("dd")].map((value) => value.firstChild?.textContent),
          marks: [...column.querySelectorAll("[data-mark]")].map((mark) => mark.dataset.mark),
          title: column.querySelector(".answer-md h2")?.textContent,
          cells: [...column.querySelectorAll("td")].map((cell) => cell.textContent),
          code: column.querySelector("pre code")?.textContent,
          links: [...column.querySelectorAll("a")].map((link) => [link.getAttribute("href"), link.target]),
          image: column.querySelector("[data-image]")?.textContent,
          text: column.querySelector(".answer-md")?.textContent,
          error: column.querySelector("[data-error]")?.textContent,
        })),
        images: document.querySelectorAll("img").length,
        handlers: document.querySelectorAll("[onerror]").length,
        pwned: window.__pwned ?? null,
      };
    });
    assert.equal(view.task, "compare merge and quick sort");
    assert.equal(view.focused, "lmstudio");
    assert.deepEqual(
      view.columns.map((column) => [column.channel, column.heading, column.model, column.state]),
      [
        ["grok", "GROK", "grok-beta", "ERROR"],
        ["ollama", "OLLAMA", "ollama-coder", "ANSWERED"],
        ["lmstudio", "LM STUDIO", "lmstudio-coder", "ANSWERED"],
      ],
    );
    const [grok, ...answered] = view.columns;
    // The fastest first token and the fastest finish are marked among the answers, never on the failure.
    assert.deepEqual(grok.marks, []);
    const marks = answered.flatMap((column) => column.marks);
    for (const mark of ["first-token", "finish"]) assert.ok(marks.includes(mark), JSON.stringify(marks));
    assert.match(grok.error, /^\[error\] No API key stored for grok$/);
    assert.equal(grok.text, undefined);
    for (const column of answered) {
      const port = column.channel === "ollama" ? ollama.port : lmstudio.port;
      assert.equal(column.title, `${column.channel} on sorting`);
      // Time to first token, tok/s, total time, tokens, cost.
      assert.equal(column.figures.length, 5);
      assert.deepEqual(column.figures.slice(3), ["12", "$0"]);
      assert.match(column.figures[2], /^\d+ ms$|^\d+\.\d+ s$/);
      assert.deepEqual(column.cells, ["merge", "yes", "quick", "no"]);
      assert.equal(column.code, "def merge(a, b):\n    return sorted(a + b)  # not really");
      assert.deepEqual(column.links, [[DOCS, "_blank"]]);
      assert.equal(column.image, `image a chart of ${column.channel} http://127.0.0.1:${port}/chart.png`);
      assert.ok(column.text.includes(`<img src="http://127.0.0.1:${port}/raw.png" onerror=`), column.text);
    }
    assert.deepEqual([view.images, view.handlers, view.pwned], [0, 0, null]);
    const fetched = [...ollama.requests, ...lmstudio.requests].map((request) => request.url).filter((url) => url.endsWith(".png"));
    assert.deepEqual(fetched, []);
    // Expand opens the view on its channel alone; Auto puts the answers side by side.
    assert.deepEqual(await visibleColumns(app), ["lmstudio"]);
    await app.screenshot("compare-view-focus");
    await clickSelector(app, '[role="dialog"] button[aria-label="Columns: auto"]');
    await waitFor(async () => (await visibleColumns(app)).length === 3, { what: "every answer side by side" });
    await app.screenshot("compare-view-wide");
    assert.deepEqual(await audit(app), [], "the compare view");
  });

  test("Copy puts the exact Markdown source on the system clipboard, and a code block's copy its code", async () => {
    await clickSelector(app, '[role="dialog"] button[aria-label="Copy OLLAMA answer"]');
    await waitFor(() => readClipboard() === answers.ollama, { what: "the ollama answer on the clipboard" });
    await clickSelector(app, '[data-column="lmstudio"] button[aria-label="Copy python code"]');
    await waitFor(() => readClipboard() === "def merge(a, b):\n    return sorted(a + b)  # not really", {
      what: "the code block on the clipboard",
    });
    // Writing is all the page may do with the clipboard.
    assert.match(await app.evaluate(() => navigator.clipboard.readText().then(() => "read", (error) => error.name)), /NotAllowedError/);
  });

  test("a link goes to the desktop's browser; the window stays on the app", async () => {
    await clickSelector(app, `[data-column="ollama"] a[href="${DOCS}"]`);
    await waitFor(() => browser.opened().includes(DOCS), { what: `${DOCS} handed to the desktop's browser` });
    assert.equal(await app.evaluate("location.href"), START_URL);
    assert.deepEqual(
      (await app.pageTargets()).map((page) => page.url),
      [START_URL],
    );
    assert.equal(await dialogShown(app), true);
  });

  test("at 820 pixels two whole columns show side by side, the third beside them, each scrolling on its own", async () => {
    await app.session.send("Emulation.setDeviceMetricsOverride", { width: 820, height: 900, deviceScaleFactor: 1, mobile: false });
    try {
      await waitFor(() => app.evaluate(() => innerWidth === 820), { what: "an 820 pixel wide page" });
      // From the start of the row: the clicks before may have scrolled it sideways.
      await app.evaluate(() => document.querySelector('[role="dialog"] .compare-columns').scrollTo({ left: 0, behavior: "instant" }));
      const boxes = await app.evaluate(() =>
        [...document.querySelectorAll('[role="dialog"] [data-column]')].map((column) => {
          const box = column.getBoundingClientRect();
          const body = column.querySelector("[data-answer-body]");
          return { left: box.left, top: box.top, width: box.width, scrolls: getComputedStyle(body).overflowY };
        }),
      );
      assert.equal(boxes.length, 3);
      assert.ok(boxes.every((box) => box.top === boxes[0].top && Math.abs(box.width - boxes[0].width) < 1), JSON.stringify(boxes));
      assert.ok(boxes[0].width > 340 && boxes[0].width < 410, JSON.stringify(boxes));
      assert.ok(boxes[1].left > boxes[0].left + boxes[0].width && boxes[2].left + boxes[2].width / 2 > 820, JSON.stringify(boxes));
      assert.ok(boxes.every((box) => box.scrolls === "auto"), JSON.stringify(boxes));
      await app.screenshot("compare-view-narrow");
    } finally {
      await app.session.send("Emulation.clearDeviceMetricsOverride");
    }
  });

  test("Escape closes the view and gives the focus back to Expand", async () => {
    await pressKey(app, "Escape");
    await waitFor(async () => !(await dialogShown(app)), { what: "the view to close" });
    assert.equal(await app.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Expand LM STUDIO answer");

    // Compare on the deck opens the same task again.
    await clickText(app, "button", "COMPARE");
    await waitFor(() => dialogShown(app), { what: "the compare view again" });
    await pressKey(app, "Escape");
    await waitFor(async () => !(await dialogShown(app)), { what: "the view to close again" });
  });

  test("a 14-column table in three columns scrolls sideways inside its box and splits no word", async () => {
    await typeTask(app, "a wide table please");
    await clickText(app, "button", "SEND");
    await waitForStrip(app, OLLAMA, (strip) => strip.output?.includes("ollama14"), "the table");
    await waitForStrip(app, LMSTUDIO, (strip) => strip.output?.includes("lmstudio14"), "the table");
    await clickText(app, "button", "COMPARE");
    await waitFor(() => dialogShown(app), { what: "the compare view" });
    await clickSelector(app, '[role="dialog"] button[aria-label="Columns: 3"]');
    await waitFor(async () => (await visibleColumns(app)).length === 3, { what: "three columns" });

    const tables = await app.evaluate(() =>
      [...document.querySelectorAll('[role="dialog"] [data-column] table')].map((table) => {
        const box = table.closest('[role="region"]');
        // A word kept whole is drawn on one line: its text has one box on screen.
        const split = [...table.querySelectorAll("th, td")].filter((cell) => {
          const range = document.createRange();
          range.selectNodeContents(cell);
          return range.getClientRects().length !== 1 || cell.scrollWidth > cell.clientWidth;
        });
        return {
          channel: table.closest("[data-column]").dataset.column,
          cells: table.querySelectorAll("th, td").length,
          split: split.map((cell) => cell.textContent),
          focusable: box?.tabIndex === 0,
          overflow: box ? box.scrollWidth - box.clientWidth : -1,
          columnWidth: table.closest("[data-column]").getBoundingClientRect().width,
        };
      }),
    );
    assert.deepEqual(tables.map((table) => table.channel), ["ollama", "lmstudio"]);
    for (const table of tables) {
      assert.equal(table.cells, 14 * 4, table.channel);
      assert.deepEqual(table.split, [], `${table.channel}: cells drawn on more than one line`);
      assert.equal(table.focusable, true, table.channel);
      assert.ok(table.overflow > 0, JSON.stringify(table));
    }
    // The focused box scrolls with the arrow keys.
    await app.evaluate(() => document.querySelector('[role="dialog"] [data-column="ollama"] table').closest('[role="region"]').focus());
    for (let press = 0; press < 5; press += 1) await pressKey(app, "ArrowRight");
    await waitFor(
      () => app.evaluate(() => document.querySelector('[role="dialog"] [data-column="ollama"] table').closest('[role="region"]').scrollLeft > 0),
      { what: "the table scrolled sideways" },
    );
    await app.screenshot("compare-view-wide-table");
    assert.deepEqual(await audit(app), [], "the compare view with wide tables");
    await pressKey(app, "Escape");
    await waitFor(async () => !(await dialogShown(app)), { what: "the view to close" });
  });
});
