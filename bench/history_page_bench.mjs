// The HIST page in the real app with 20 000 kept runs of six answers each: the time from a key press
// in the search box to the list drawn for the new query (run it through scripts/bench.sh). Also the
// page's main script size, which the history must not grow (its page loads on first use).
import { execFileSync } from "node:child_process";
import { readdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { clickSelector, clickText } from "../tests/e2e/console_page.mjs";
import { makeHome, ROOT, startApp, waitFor } from "../tests/e2e/harness.mjs";
import { loadAverage, median, print } from "./figures.mjs";

const TARGET_MS = 100;
// Between key strokes of a fast typist (80 words a minute).
const TYPING_GAP_MS = 150;
const ROUNDS = 3;

// One typed character, timed inside the page from its input event until the second animation frame
// after the list for the new query is in the document.
async function timeCharacter(app, character) {
  await app.evaluate(() => {
    const input = document.querySelector('input[aria-label="Search history"]');
    window.__benchKey = new Promise((done) => {
      input.addEventListener(
        "input",
        (event) => {
          const typedAt = event.timeStamp;
          const section = document.querySelector('section[aria-label="History"]');
          const shown = () => section.getAttribute("aria-busy") === "false" && section.dataset.shownQuery === input.value;
          const observer = new MutationObserver(() => {
            if (!shown()) return;
            observer.disconnect();
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - typedAt)));
          });
          observer.observe(section, { subtree: true, childList: true, characterData: true, attributes: true });
        },
        { once: true },
      );
    });
  });
  await app.session.send("Input.insertText", { text: character });
  return app.evaluate(() => window.__benchKey);
}

function mainScriptBytes() {
  const assets = join(ROOT, "build", "ui", "dist", "assets");
  const main = readdirSync(assets).filter((name) => /^index-.*\.js$/.test(name));
  return main.map((name) => statSync(join(assets, name)).size).reduce((a, b) => a + b, 0);
}

async function main() {
  console.log(`history page bench (load average ${loadAverage()})`);
  const { home, env } = makeHome("ombrix-history-bench-");
  try {
    const dataDir = join(env.XDG_DATA_HOME, "com.ombrix.toolbar");
    const filled = execFileSync(join(ROOT, "build", "bench", "history_bench"), ["--fill", dataDir], { encoding: "utf8" });
    const words = /query words: (\S+) (\S+)/.exec(filled).slice(1, 3);
    console.log(`  ${filled.trim().split("\n").filter((line) => !line.startsWith("query")).join("\n  ")}`);
    const app = await startApp({ env });
    try {
      await clickText(app, "nav button", "HIST", { exact: false });
      await waitFor(() => app.evaluate(() => document.querySelectorAll('[data-testid="history-run"]').length > 0), { what: "the newest runs", timeoutMs: 30_000 });
      const times = [];
      for (let round = 0; round < ROUNDS; round++) {
        await clickSelector(app, 'input[aria-label="Search history"]');
        await app.evaluate(() => {
          const input = document.querySelector('input[aria-label="Search history"]');
          input.select();
        });
        await app.session.send("Input.insertText", { text: "" });
        for (const character of `${words[0]} ${words[1]}`) {
          await sleep(TYPING_GAP_MS);
          times.push(await timeCharacter(app, character));
        }
      }
      print(`search key press to list drawn (20 000 runs), median of ${times.length}`, median(times), "ms", TARGET_MS);
      console.log(`  min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms; typing "${words.join(" ")}" ${ROUNDS} times`);
    } finally {
      await app.stop();
    }
    print("page main script", mainScriptBytes() / 1024, "KiB");
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
