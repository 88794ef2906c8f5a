// The telemetry page in the real app with a full log of 50 000 events: the time from a key press in
// the model filter to the table showing the filtered page (run it through scripts/bench.sh).
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { clickSelector, clickText, pressKey } from "../tests/e2e/console_page.mjs";
import { makeHome, startApp, waitFor } from "../tests/e2e/harness.mjs";
import { loadAverage, median, print } from "./figures.mjs";

const EVENTS = 50_000;
const KEY_PRESSES = 40;
// Between key strokes of a fast typist (80 words a minute); the back-to-back figure leaves none.
const TYPING_GAP_MS = 150;
const TARGET_MS = 100;
const MODELS = ["grok", "claude", "dream", "ollama", "lmstudio", "vllm"];

// Log lines as the core writes them (fixed key order), spread over the six channels.
function logText() {
  const start = Date.parse("2026-01-01T00:00:00.000Z");
  const lines = [];
  for (let i = 0; i < EVENTS; i++) {
    const tokens = 50 + (i % 900);
    lines.push(
      JSON.stringify({
        id: `evt_${start + i * 1000}_b${i.toString(36)}`,
        created_at: new Date(start + i * 1000).toISOString(),
        session_id: `sess_${start}_bench${i % 7}`,
        model: MODELS[(i * 7) % MODELS.length],
        event_type: i % 10 === 0 ? "injection_blocked" : "token_tick",
        tokens_consumed: tokens,
        cost_usd: tokens * 0.000003,
        rft_level: 1 + (i % 5),
        wandb_mode: "LOCAL",
      }),
    );
  }
  return `${lines.join("\n")}\n`;
}

async function logPath(env) {
  const app = await startApp({ env });
  try {
    return (await app.invoke("telemetry_file_path")).ok;
  } finally {
    await app.stop();
  }
}

// One key press (a character, or Backspace) in the focused filter, timed inside the page from the
// key's event until the frame that draws the page for the new filter (with `expectedTotal`) is done:
// the second animation frame after the rows are in the document.
async function timeKeyPress(app, key, expectedTotal) {
  const armed = app.evaluate((total) => {
    const input = document.querySelector('input[placeholder="Filter by model…"]');
    window.__benchKey = new Promise((done) => {
      input.addEventListener(
        "keydown",
        (event) => {
          const pressedAt = event.timeStamp;
          const shown = () =>
            document.querySelector('[data-testid="card-Total Records"]')?.textContent === total &&
            !document.querySelector('section[aria-label="Telemetry Log"] tbody')?.textContent.includes("Loading…");
          const observer = new MutationObserver(() => {
            if (!shown()) return;
            observer.disconnect();
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - pressedAt)));
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        },
        { once: true },
      );
    });
  }, expectedTotal.toLocaleString("en-US"));
  await armed;
  await pressKey(app, key);
  return app.evaluate(() => window.__benchKey);
}

async function main() {
  console.log(`telemetry page bench (load average ${loadAverage()})`);
  const { home, env } = makeHome("ombrix-telemetry-bench-");
  try {
    const path = await logPath(env);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, logText());
    const app = await startApp({ env });
    try {
      const count = async (modelFilter) => (await app.invoke("read_telemetry", { offset: 0, limit: 1, ...(modelFilter ? { modelFilter } : {}) })).ok.total;
      const all = await count();
      const grok = await count("g");
      await clickText(app, "nav button", "TELEM");
      await waitFor(() => app.evaluate((total) => document.querySelector('[data-testid="card-Total Records"]')?.textContent === total, all.toLocaleString("en-US")), {
        what: "the full log on the page",
      });
      await clickSelector(app, 'input[placeholder="Filter by model…"]');
      const typeKeys = async (gapMs) => {
        const times = [];
        for (let press = 0; press < KEY_PRESSES; press++) {
          await sleep(gapMs);
          times.push(press % 2 === 0 ? await timeKeyPress(app, "g", grok) : await timeKeyPress(app, "Backspace", all));
        }
        return times;
      };
      const typed = await typeKeys(TYPING_GAP_MS);
      print(`filter key press to filtered table drawn (${all} events), median of ${KEY_PRESSES}`, median(typed), "ms", TARGET_MS);
      console.log(`  min ${Math.min(...typed).toFixed(1)} ms, max ${Math.max(...typed).toFixed(1)} ms; ${TYPING_GAP_MS} ms between keys; "g" keeps ${grok} events`);
      const backToBack = await typeKeys(0);
      print(`  the same with each key pressed as soon as the last table is in`, median(backToBack), "ms");
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
