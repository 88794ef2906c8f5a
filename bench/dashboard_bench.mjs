// Figures of the console's dashboard in the real app (run it through scripts/bench.sh):
//   - start of the process to a usable dashboard, against the floor: the same program, app scheme and
//     window with a page of one line of text and no script (bench/floor), started in turns with it in
//     this one run, so a busy machine slows both alike; the figure is their ratio;
//   - the tray's Show Toolbar on a hidden toolbar to its next frame painted;
//   - pressing SEND to both local strips showing their answers, against runtimes that answer at once;
//   - memory (PSS) of the app's whole process tree with the dashboard shown, idle after its start and
//     again after the SENDs;
//   - CPU the idle process tree uses with the dashboard shown and two strips LIVE, as a share of one core
//     (the test display's X server, which draws what the app sends it, is not counted);
//   - the size of the page's main script.
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { useLocalEndpoints, waitForStrip } from "../tests/e2e/console_page.mjs";
import { ROOT, startApp, waitFor } from "../tests/e2e/harness.mjs";
import { startModelServer } from "../tests/e2e/model_server.mjs";
import { chooseFromTray, pointAtTrayEntry, startTray, toolbarWindows } from "../tests/e2e/tray.mjs";
import { cpuMs, loadAverage, median, print, processTree, pssKiB } from "./figures.mjs";

const START_PAIRS = 11;
const REOPENS = 20;
const SENDS = 30;
const IDLE_MS = 3000;
const IDLE_CPU_MS = 5000;
const TARGETS = { startRatio: 1.5, trayReopenP95Ms: 100, sendToAnswersMs: 50, idlePssMiB: 260, mainScriptBytes: 283_096 };
const FLOOR_BINARY = process.env.OMBRIX_FLOOR_BINARY || join(ROOT, "build", "bench", "programs", "ombrix-floor");

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

// Spawn to the page usable: loaded (its load event) and its first contentful paint done, with an
// element matching `shown` (if given) in the page. Before React's first render the dashboard's page paints nothing, so its first
// contentful paint is the rendered dashboard on screen. Both ends are in the epoch clock: the page's
// performance.timeOrigin + startTime and this process's own.
async function startToUsable(binary, shown) {
  const spawnedAt = performance.timeOrigin + performance.now();
  const app = await startApp({ binary });
  try {
    const usableAt = await waitFor(
      () =>
        app.evaluate((selector) => {
          const paint = performance.getEntriesByName("first-contentful-paint")[0];
          const loaded = performance.getEntriesByType("navigation")[0]?.loadEventEnd;
          if (!paint || !loaded || (selector && !document.querySelector(selector))) return undefined;
          return performance.timeOrigin + Math.max(paint.startTime, loaded);
        }, shown ?? null),
      { what: "the page to be usable" },
    );
    return usableAt - spawnedAt;
  } finally {
    await app.stop();
  }
}

const DECK = 'section[aria-label="Console deck"]';

async function startFigures() {
  const floor = [];
  const dashboard = [];
  for (let pair = 0; pair < START_PAIRS; pair++) {
    floor.push(await startToUsable(FLOOR_BINARY));
    dashboard.push(await startToUsable(undefined, DECK));
  }
  return { floor, dashboard };
}

// The page stays loaded while the toolbar is hidden; Show Toolbar maps the window again. Timed from the
// moment Return chooses the entry to the page's second frame after it became visible: the first frame
// callback runs before that frame is painted, the second once it has been.
async function trayReopens() {
  const stopTray = await startTray();
  const app = await startApp();
  try {
    const origin = await app.evaluate(() => performance.timeOrigin);
    const times = [];
    for (let run = 0; run < REOPENS; run++) {
      await chooseFromTray(app, "Hide Toolbar");
      await waitFor(() => toolbarWindows(app).length === 0, { what: "the toolbar to hide" });
      await waitFor(() => app.evaluate(() => document.visibilityState === "hidden"), { what: "the page to be hidden" });
      await app.evaluate(() => {
        window.__shownAt = new Promise((done) => {
          document.addEventListener(
            "visibilitychange",
            () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now()))),
            { once: true },
          );
        });
      });
      const choose = await pointAtTrayEntry(app, "Show Toolbar");
      const chosenAt = performance.timeOrigin + performance.now();
      choose();
      times.push((await app.evaluate(() => window.__shownAt)) - chosenAt);
    }
    if ((await app.evaluate(() => performance.timeOrigin)) !== origin) throw new Error("the page was reloaded");
    return times;
  } finally {
    await app.stop();
    stopTray();
  }
}

function mainScriptBytes() {
  const assets = join(ROOT, "build", "ui", "dist", "assets");
  const main = readdirSync(assets).filter((name) => /^index-.*\.js$/.test(name));
  if (main.length !== 1) throw new Error(`expected one main script in ${assets}, found ${main.join(", ")}`);
  return statSync(join(assets, main[0])).size;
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

function treePssMiB(pid) {
  const tree = processTree(pid);
  return { processes: tree.length, mib: tree.reduce((sum, member) => sum + pssKiB(member), 0) / 1024 };
}

async function sendToAnswers() {
  const ollama = await startModelServer({ name: "ollama" });
  const lmstudio = await startModelServer({ name: "lmstudio" });
  const app = await startApp();
  try {
    await sleep(IDLE_MS);
    const idle = treePssMiB(app.pid);
    await useLocalEndpoints(app, { ollama: ollama.port, lmstudio: lmstudio.port });
    await waitForStrip(app, "CH_04 // OLLAMA", (strip) => strip.status === "LIVE", "LIVE");
    await waitForStrip(app, "CH_05 // LMSTUDIO", (strip) => strip.status === "LIVE", "LIVE");
    await sleep(500);
    const cpuBefore = cpuMs(app.pid);
    const wallBefore = performance.now();
    await sleep(IDLE_CPU_MS);
    const idleCpuShare = (cpuMs(app.pid) - cpuBefore) / (performance.now() - wallBefore);
    await app.evaluate(() => {
      const chip = (label) => [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === label);
      chip("CLAUDE").click();
      chip("OLLAMA").click();
      chip("LM STUDIO").click();
    });
    const times = [];
    for (let run = 0; run < SENDS; run++) times.push(await timeOneSend(app, `task number ${run}`));
    await sleep(IDLE_MS);
    return { times, idle, idleCpuShare, afterSends: treePssMiB(app.pid) };
  } finally {
    await app.stop();
    await ollama.close();
    await lmstudio.close();
  }
}

async function main() {
  console.log(`dashboard bench (load average ${loadAverage()})`);
  const { floor, dashboard } = await startFigures();
  const ratios = dashboard.map((ms, run) => ms / floor[run]);
  print(`start to floor page painted, median of ${START_PAIRS}`, median(floor), "ms");
  print(`start to usable dashboard, median of ${START_PAIRS}`, median(dashboard), "ms");
  print("dashboard / floor, ratio of the medians", median(dashboard) / median(floor), "x", TARGETS.startRatio);
  print("dashboard / floor, median of the turns' ratios", median(ratios), "x");
  console.log(`  floor runs:     ${floor.map((ms) => ms.toFixed(0)).join(", ")} ms`);
  console.log(`  dashboard runs: ${dashboard.map((ms) => ms.toFixed(0)).join(", ")} ms`);

  const reopens = await trayReopens();
  print(`tray Show Toolbar to the next frame painted, p95 of ${REOPENS}`, percentile(reopens, 0.95), "ms", TARGETS.trayReopenP95Ms);
  console.log(`  median ${median(reopens).toFixed(1)} ms, max ${Math.max(...reopens).toFixed(1)} ms`);

  const { times, idle, idleCpuShare, afterSends } = await sendToAnswers();
  print(`SEND to both strips answered, median of ${SENDS}`, median(times), "ms", TARGETS.sendToAnswersMs);
  console.log(`  min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`);
  print(`idle PSS of ${idle.processes} processes, dashboard shown, after ${IDLE_MS / 1000} s`, idle.mib, "MiB", TARGETS.idlePssMiB);
  print(`PSS of ${afterSends.processes} processes ${IDLE_MS / 1000} s after the ${SENDS} SENDs`, afterSends.mib, "MiB");
  print(`idle CPU, dashboard shown, two strips LIVE, over ${IDLE_CPU_MS / 1000} s`, idleCpuShare * 100, "% of a core");
  print("the page's main script", mainScriptBytes(), "bytes", TARGETS.mainScriptBytes);
}

await main();
