// Figures of the real app under the test display (run it through scripts/bench.sh):
//   - page -> core -> page round trip of an immediate and of a task command, timed inside the page;
//   - start of the process to the page's load event;
//   - idle memory (PSS) of the app's whole process tree.
import { setTimeout as sleep } from "node:timers/promises";

import { startApp } from "../tests/e2e/harness.mjs";
import { cpuMs, loadAverage, median, print, processTree, pssKiB } from "./figures.mjs";

const ROUND_TRIPS = 1000;
const WARM_UP = 50;
const START_RUNS = 5;
const IDLE_MS = 3000;
const TARGETS = { roundTripMedianMs: 0.3, startToLoadedMs: 400, idlePssMiB: 260 };

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

// Sequential calls timed in the page with performance.now(), so only the bridge and the core are
// measured. The page's clock is coarsened to 0.1 ms; the mean over the whole run is exact.
// Every answer must be the same kind as the first one (an answer or an error).
async function roundTrips(app, command, args) {
  const expected = JSON.stringify(await app.invoke(command, args)).slice(0, 5);
  const { times, total } = await app.evaluate(
    async (name, argsJson, count, warmUp, kind) => {
      const bridge = window.__ombrixBridge;
      const call = async () => {
        const answer = await bridge.invoke(name, argsJson);
        if (!answer.startsWith(kind)) throw new Error(`${name} answered ${answer}`);
      };
      for (let i = 0; i < warmUp; i++) await call();
      const times = [];
      const started = performance.now();
      for (let i = 0; i < count; i++) {
        const before = performance.now();
        await call();
        times.push(performance.now() - before);
      }
      return { times, total: performance.now() - started };
    },
    command,
    JSON.stringify(args),
    ROUND_TRIPS,
    WARM_UP,
    expected,
  );
  const sorted = times.sort((a, b) => a - b);
  return { median: median(sorted), p95: percentile(sorted, 0.95), mean: total / times.length };
}

// Spawn time in the same clock as the page's performance.timeOrigin (milliseconds since the epoch).
async function startToLoaded() {
  const spawnedAt = performance.timeOrigin + performance.now();
  const app = await startApp();
  try {
    const loadedAt = await app.evaluate(
      () => performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventEnd,
    );
    return { wall: loadedAt - spawnedAt, cpu: cpuMs(app.pid) };
  } finally {
    await app.stop();
  }
}

async function main() {
  console.log(`shell bench (load average ${loadAverage()})`);

  const starts = [];
  for (let run = 0; run < START_RUNS; run++) starts.push(await startToLoaded());
  const walls = starts.map((start) => start.wall);
  print(`start to page loaded, median of ${START_RUNS}`, median(walls), "ms", TARGETS.startToLoadedMs);
  console.log(`  runs: ${walls.map((ms) => ms.toFixed(0)).join(", ")} ms`);
  print("CPU time of the process tree by then, median", median(starts.map((start) => start.cpu)), "ms");

  const app = await startApp();
  try {
    await sleep(IDLE_MS);
    const tree = processTree(app.pid);
    const pss = tree.reduce((sum, pid) => sum + pssKiB(pid), 0) / 1024;
    print(`idle PSS of ${tree.length} processes after ${IDLE_MS / 1000} s`, pss, "MiB", TARGETS.idlePssMiB);

    // Until default_blocked_ports is registered, an unknown name takes the same immediate path.
    const immediate = "error" in (await app.invoke("default_blocked_ports")) ? "nope" : "default_blocked_ports";
    const cases = [
      { label: "immediate", command: immediate, args: {} },
      { label: "task", command: "set_toolbar_expanded", args: { expanded: true } },
    ];
    for (const { label, command, args } of cases) {
      const figures = await roundTrips(app, command, args);
      print(`round trip, ${label} (${command}), median`, figures.median, "ms", TARGETS.roundTripMedianMs);
      print(`round trip, ${label} (${command}), p95`, figures.p95, "ms");
      print(`round trip, ${label} (${command}), mean`, figures.mean, "ms");
    }
  } finally {
    await app.stop();
  }
}

await main();
