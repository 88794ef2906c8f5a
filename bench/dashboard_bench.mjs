// Figures of the console's dashboard in the real app (run it through scripts/bench.sh):
//   - start of the process to a usable dashboard: the page loaded and its first render painted;
//   - pressing SEND to both local strips showing their answers, against runtimes that answer at once;
//   - idle memory (PSS) of the app's whole process tree with the dashboard shown.
import { setTimeout as sleep } from "node:timers/promises";

import { useLocalEndpoints, waitForStrip } from "../tests/e2e/console_page.mjs";
import { startApp, waitFor } from "../tests/e2e/harness.mjs";
import { startModelServer } from "../tests/e2e/model_server.mjs";
import { loadAverage, median, print, processTree, pssKiB } from "./figures.mjs";

const START_RUNS = 7;
const SENDS = 30;
const IDLE_MS = 3000;
const TARGETS = { startToDashboardMs: 600, sendToAnswersMs: 50, idlePssMiB: 300 };

// The page paints nothing before React's first render of the dashboard, so its first contentful
// paint marks the dashboard on screen; the spawn time is in the same epoch clock.
async function startToDashboard() {
  const spawnedAt = performance.timeOrigin + performance.now();
  const app = await startApp();
  try {
    const paintedAt = await waitFor(
      () =>
        app.evaluate(() => {
          const paint = performance.getEntriesByName("first-contentful-paint")[0];
          const deck = document.querySelector('section[aria-label="Console deck"]');
          return paint && deck ? performance.timeOrigin + paint.startTime : undefined;
        }),
      { what: "the first paint of the dashboard" },
    );
    return paintedAt - spawnedAt;
  } finally {
    await app.stop();
  }
}

// Times, inside the page, a click on SEND until both strips show the answer to that very task.
function timeOneSend(app, task) {
  return app.evaluate(async (text) => {
    const area = document.querySelector('textarea[aria-label="Task"]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((done) => setTimeout(done, 0));
    const send = [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === "SEND");
    const answered = (name) => document.querySelector(`section[aria-label="${name}"] [data-testid="output"]`)?.textContent.includes(text);
    return new Promise((done) => {
      const started = performance.now();
      const observer = new MutationObserver(() => {
        if (answered("CH_04 // OLLAMA") && answered("CH_05 // LMSTUDIO")) {
          observer.disconnect();
          done(performance.now() - started);
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      send.click();
    });
  }, task);
}

async function sendToAnswers() {
  const ollama = await startModelServer({ name: "ollama" });
  const lmstudio = await startModelServer({ name: "lmstudio" });
  const app = await startApp();
  try {
    await useLocalEndpoints(app, { ollama: ollama.port, lmstudio: lmstudio.port });
    await waitForStrip(app, "CH_04 // OLLAMA", (strip) => strip.status === "LIVE", "LIVE");
    await waitForStrip(app, "CH_05 // LMSTUDIO", (strip) => strip.status === "LIVE", "LIVE");
    await app.evaluate(() => {
      const chip = (label) => [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === label);
      chip("CLAUDE").click();
      chip("OLLAMA").click();
      chip("LM STUDIO").click();
    });
    const times = [];
    for (let run = 0; run < SENDS; run++) times.push(await timeOneSend(app, `task number ${run}`));
    await sleep(IDLE_MS);
    const tree = processTree(app.pid);
    const pss = tree.reduce((sum, pid) => sum + pssKiB(pid), 0) / 1024;
    return { times, pss, processes: tree.length };
  } finally {
    await app.stop();
    await ollama.close();
    await lmstudio.close();
  }
}

async function main() {
  console.log(`dashboard bench (load average ${loadAverage()})`);
  const starts = [];
  for (let run = 0; run < START_RUNS; run++) starts.push(await startToDashboard());
  print(`start to usable dashboard, median of ${START_RUNS}`, median(starts), "ms", TARGETS.startToDashboardMs);
  console.log(`  runs: ${starts.map((ms) => ms.toFixed(0)).join(", ")} ms`);

  const { times, pss, processes } = await sendToAnswers();
  print(`SEND to both strips answered, median of ${SENDS}`, median(times), "ms", TARGETS.sendToAnswersMs);
  console.log(`  min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`);
  print(`idle PSS of ${processes} processes, dashboard shown, after ${IDLE_MS / 1000} s`, pss, "MiB", TARGETS.idlePssMiB);
}

await main();
