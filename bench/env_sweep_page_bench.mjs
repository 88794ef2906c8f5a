// A full environment sweep in the real app (run it through scripts/bench.sh): two substitute runtimes
// on their well-known ports, a generated home folder of 200 000 entries, from the click on DETECT
// ENVIRONMENT to the sweep's last line.
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";

import { clickText, signIn } from "../tests/e2e/console_page.mjs";
import { makeHome, ROOT, startApp, waitFor } from "../tests/e2e/harness.mjs";
import { startModelServer } from "../tests/e2e/model_server.mjs";
import { loadAverage, median, print } from "./figures.mjs";

const SWEEPS = 7;
const TARGET_MS = 3000;

// Clicks DETECT ENVIRONMENT and times, inside the page, until the button is back and the log ends.
function timeOneSweep(app) {
  return app.evaluate(() => {
    const button = [...document.querySelectorAll('section[aria-label="Environment Detection"] button')].find((b) =>
      b.textContent.includes("DETECT ENVIRONMENT"),
    );
    const finished = () =>
      button.textContent.includes("DETECT ENVIRONMENT") &&
      [...document.querySelectorAll('[data-testid="scan-log"] > div')].some((line) => line.textContent.startsWith("[DONE]"));
    return new Promise((done) => {
      const started = performance.now();
      const observer = new MutationObserver(() => {
        if (!finished()) return;
        observer.disconnect();
        done({ ms: performance.now() - started, lines: document.querySelectorAll('[data-testid="scan-log"] > div').length });
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      button.click();
    });
  });
}

async function main() {
  console.log(`environment sweep page bench (load average ${loadAverage()})`);
  const { home, env } = makeHome("ombrix-sweep-bench-");
  const generator = join(ROOT, "build", "bench", "env_sweep_bench");
  console.log(`  ${execFileSync(generator, ["--generate-home", home], { encoding: "utf8" }).trim()}`);
  const ollama = await startModelServer({ name: "ollama", models: ["llama3:8b"], port: 11434 });
  const lmstudio = await startModelServer({ name: "lmstudio", models: ["qwen2.5-7b"], port: 1234 });
  const app = await startApp({ env });
  try {
    await signIn(app, "bench@example.com", "bench-password");
    await clickText(app, "nav button", "PROFILE");
    await waitFor(() => app.evaluate(() => !!document.querySelector('section[aria-label="Environment Detection"]')), { what: "the profile page" });
    const runs = [];
    for (let sweep = 0; sweep < SWEEPS; sweep++) runs.push(await timeOneSweep(app));
    const times = runs.map((run) => run.ms);
    print(`full environment sweep, 200 000-entry home, median of ${SWEEPS}`, median(times), "ms", TARGET_MS);
    console.log(`  min ${Math.min(...times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms; ${runs[0].lines} log lines`);
  } finally {
    await app.stop();
    await Promise.all([ollama.close(), lmstudio.close()]);
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
