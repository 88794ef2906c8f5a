// Two or more builds of the program compared in one run, started in turns so a busy machine slows
// each alike (e.g. the package's program before and after a change of its build flags):
//   - start of the process to a usable dashboard (its page loaded, the deck rendered and painted);
//   - start of `ombrix bus` to its first answer (no window: the program's own loading and set-up).
// Dispatch overhead of the same builds: build/bench/dispatch_bench PROGRAM... (also in turns).
//
//   tests/env/with-services.sh node bench/compare_builds.mjs OLD_PROGRAM NEW_PROGRAM
// Not run by scripts/bench.sh: it needs the programs named.
import { spawn } from "node:child_process";

import { startApp, waitFor } from "../tests/e2e/harness.mjs";
import { median, print } from "./figures.mjs";

const PAIRS = Number(process.env.OMBRIX_COMPARE_PAIRS || 11);
const BUS_STARTS = Number(process.env.OMBRIX_COMPARE_BUS_STARTS || 31);
const DECK = 'section[aria-label="Console deck"]';

// Spawn to the dashboard usable, both ends in the epoch clock (as bench/dashboard_bench.mjs times it).
async function startToUsable(binary) {
  const spawnedAt = performance.timeOrigin + performance.now();
  const app = await startApp({ binary });
  try {
    const usableAt = await waitFor(
      () =>
        app.evaluate((selector) => {
          const paint = performance.getEntriesByName("first-contentful-paint")[0];
          const loaded = performance.getEntriesByType("navigation")[0]?.loadEventEnd;
          if (!paint || !loaded || !document.querySelector(selector)) return undefined;
          return performance.timeOrigin + Math.max(paint.startTime, loaded);
        }, DECK),
      { what: "the dashboard to be usable" },
    );
    return usableAt - spawnedAt;
  } finally {
    await app.stop();
  }
}

// Spawn of `ombrix bus` to the answer of one immediate command.
function busFirstAnswer(binary) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(binary, ["bus"], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    let took;
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (took === undefined && out.includes("\n")) {
        took = performance.now() - start;
        child.stdin.end();
      }
    });
    child.on("error", reject);
    child.on("exit", (status) => (took !== undefined && status === 0 ? resolve(took) : reject(new Error(`${binary} bus: ${status} ${out}`))));
    child.stdin.write('{"id":1,"cmd":"default_blocked_ports"}\n');
  });
}

async function inTurns(binaries, rounds, measure) {
  const times = binaries.map(() => []);
  for (let round = 0; round < rounds; round++) {
    for (const [index, binary] of binaries.entries()) times[index].push(await measure(binary));
  }
  return times;
}

const binaries = process.argv.slice(2);
if (binaries.length < 1) {
  console.error("usage: node bench/compare_builds.mjs PROGRAM [PROGRAM...]");
  process.exit(2);
}
await busFirstAnswer(binaries[0]);  // the libraries in the page cache for all alike
const bus = await inTurns(binaries, BUS_STARTS, busFirstAnswer);
const window = await inTurns(binaries, PAIRS, startToUsable);
for (const [index, binary] of binaries.entries()) {
  console.log(`== ${binary}`);
  print(`start of \`ombrix bus\` to its first answer, median of ${BUS_STARTS}`, median(bus[index]), "ms");
  print(`start to a usable dashboard, median of ${PAIRS}`, median(window[index]), "ms");
  console.log(`  dashboard runs: ${window[index].map((ms) => ms.toFixed(0)).join(", ")} ms`);
}
