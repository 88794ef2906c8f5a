// A day of use in a few minutes: 500 tasks sent to all six channels of the real app, each answer
// streamed by a substitute server (run it through scripts/bench.sh). The program is the loopback build,
// whose hosted strips reach servers on fixed loopback ports. Printed: the memory (PSS summed over the
// app's process tree, from /proc/*/smaps_rollup), open file descriptors and threads of that tree after
// the warm-up and at the end, with samples on the way; and whether the history kept every run.
// Each sample follows a garbage collection of the page's heap, so that what the figures compare is
// what the app keeps, not what the page's collector has not yet come to.
import { readdirSync, readlinkSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { clickText, readStrip } from "../tests/e2e/console_page.mjs";
import { waitFor } from "../tests/e2e/harness.mjs";
import { pickOnly, startSixChannels, STRIPS } from "../tests/e2e/six_channels.mjs";
import { loadAverage, print, processTree, pssKiB } from "./figures.mjs";

const RUNS = Number(process.env.OMBRIX_SOAK_RUNS || 500);
const WARM_UP = Math.min(50, Math.floor(RUNS / 10));
const SAMPLE_EVERY = 50;
// Flat: a descriptor or two the app opens once, late (named below), or a thread pool's worker that
// comes or goes, is not a leak; a leak grows with the runs.
const TARGETS = { pssGrowthPercent: 10, fdGrowth: 2, threadGrowth: 2 };

function countIn(folder) {
  try {
    return readdirSync(folder).length;
  } catch {
    return 0;  // a process that ended meanwhile
  }
}

// What each open descriptor of the tree is, with the numbers of pipes and sockets left out.
function descriptorKinds(tree) {
  const kinds = [];
  for (const pid of tree) {
    let fds = [];
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        kinds.push(readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/:\[\d+\]$/, ""));
      } catch {
        // closed meanwhile
      }
    }
  }
  return kinds;
}

// The kinds in `after` beyond those in `before` (as multisets), and the other way round.
function kindChanges(before, after) {
  const count = (list) => list.reduce((map, kind) => map.set(kind, (map.get(kind) ?? 0) + 1), new Map());
  const was = count(before);
  const now = count(after);
  const changes = [];
  for (const kind of new Set([...was.keys(), ...now.keys()])) {
    const delta = (now.get(kind) ?? 0) - (was.get(kind) ?? 0);
    if (delta !== 0) changes.push(`${delta > 0 ? "+" : ""}${delta} ${kind}`);
  }
  return changes;
}

async function sample(app) {
  await app.session.send("HeapProfiler.collectGarbage");
  await sleep(500);
  const tree = processTree(app.pid);
  let pss = 0;
  let fds = 0;
  let threads = 0;
  for (const pid of tree) {
    try {
      pss += pssKiB(pid);
    } catch {
      continue;
    }
    fds += countIn(`/proc/${pid}/fd`);
    threads += countIn(`/proc/${pid}/task`);
  }
  return { pssMiB: pss / 1024, fds, threads, processes: tree.length, kinds: descriptorKinds(tree) };
}

const describe = (at, figures) =>
  `  after run ${String(at).padStart(3)}: PSS ${figures.pssMiB.toFixed(1)} MiB, ${figures.fds} fds, ${figures.threads} threads, ${figures.processes} processes`;

async function oneRun(app, run) {
  const task = `soak run ${run}`;
  await app.evaluate((text) => {
    const area = document.querySelector('textarea[aria-label="Task"]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  }, task);
  await clickText(app, "button", "SEND");
  const wanted = Object.entries(STRIPS).map(([name, { short }]) => ({ short, text: `${name} heard: ${task}` }));
  await waitFor(
    () =>
      app.evaluate((strips) => {
        const output = (short) => document.querySelector(`section[aria-label="${short}"] [data-testid="output"]`)?.textContent;
        return strips.every(({ short, text }) => output(short) === text);
      }, wanted),
    { what: `run ${run}: every strip's whole answer`, timeoutMs: 30_000, intervalMs: 20 },
  ).catch(async (error) => {
    const strips = await Promise.all(wanted.map(async ({ short }) => `${short}: ${JSON.stringify(await readStrip(app, short))}`));
    throw new Error(`${error.message}\n    ${strips.join("\n    ")}`);
  });
  // The console files the run once every channel has answered; the next task waits for it.
  await waitFor(async () => (await app.invoke("history_search", { query: "", limit: 1 })).ok?.total === run, {
    what: `run ${run} in the history`,
    intervalMs: 20,
  });
}

async function main() {
  console.log(`soak bench: ${RUNS} runs of six streaming channels (load average ${loadAverage()})`);
  const { app, close } = await startSixChannels(() => ({ deltas: 6, delayMs: 5 }));
  let status;
  try {
    await pickOnly(app, Object.keys(STRIPS));
    const started = Date.now();
    let warm;
    const samples = [];
    for (let run = 1; run <= RUNS; run++) {
      await oneRun(app, run);
      if (run === WARM_UP || run % SAMPLE_EVERY === 0 || run === RUNS) {
        const figures = await sample(app);
        if (run === WARM_UP) warm = figures;
        samples.push({ run, figures });
        console.log(describe(run, figures));
      }
    }
    const seconds = (Date.now() - started) / 1000;
    const end = samples.at(-1).figures;
    console.log(`  ${RUNS} runs in ${seconds.toFixed(0)} s (${((seconds * 1000) / RUNS).toFixed(0)} ms a run); warm-up: the first ${WARM_UP}`);
    print(`PSS growth from run ${WARM_UP} to run ${RUNS}`, ((end.pssMiB - warm.pssMiB) / warm.pssMiB) * 100, "%", TARGETS.pssGrowthPercent);
    print(`open file descriptors, run ${RUNS} minus run ${WARM_UP}`, end.fds - warm.fds, "fds", TARGETS.fdGrowth);
    const changed = kindChanges(warm.kinds, end.kinds);
    if (changed.length > 0) console.log(`  descriptors that differ: ${changed.join(", ")}`);
    print(`threads, run ${RUNS} minus run ${WARM_UP}`, end.threads - warm.threads, "threads", TARGETS.threadGrowth);

    // Every run is in the history, each task once.
    const tasks = new Set();
    let total = 0;
    for (let offset = 0; ; offset += 200) {
      const page = await app.invoke("history_search", { query: "", limit: 200, offset });
      if (!page.ok) throw new Error(`history_search: ${page.error}`);
      total = page.ok.total;
      for (const saved of page.ok.runs) {
        tasks.add(saved.task);
        if (saved.answers.length !== 6) throw new Error(`${saved.task} was kept with ${saved.answers.length} answers`);
      }
      if (page.ok.runs.length < 200) break;
    }
    const missing = Array.from({ length: RUNS }, (_, at) => `soak run ${at + 1}`).filter((task) => !tasks.has(task));
    console.log(
      missing.length === 0 && total === RUNS
        ? `  the history kept every run: ${total} runs, six answers each`
        : `  HISTORY LOST RUNS: ${total} kept of ${RUNS}; missing ${missing.slice(0, 10).join(", ")}${missing.length > 10 ? ", …" : ""}`,
    );
    console.log(`load average after: ${loadAverage()}`);
    if (missing.length !== 0 || total !== RUNS) process.exitCode = 1;
  } finally {
    status = await close();
  }
  if (status?.code !== 0) {
    console.log(`  the app ended with ${JSON.stringify(status)}`);
    process.exitCode = 1;
  }
}

await main();
