// Shared by the node benchmarks: medians, one printed figure against its target, the machine's load,
// and the memory and CPU time of the app's process tree.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The verdict is that of the printed figure: page clocks tick in steps of 0.1 ms, and 0.1 + 0.2 is not 0.3.
export function print(label, value, unit, target) {
  const digits = unit === "ms" && value < 10 ? 3 : unit === "x" ? 2 : unit === "bytes" ? 0 : 1;
  const figure = `${value.toFixed(digits)} ${unit}`;
  const verdict = target === undefined ? "" : Number(value.toFixed(digits)) <= target ? `   within the target of ${target}` : `   MISSES the target of ${target}`;
  console.log(`${label.padEnd(58)} ${figure.padStart(12)}${verdict}`);
}

export function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

// The app and every process it started (the web engine's renderers, ...).
export function processTree(pid) {
  const children = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const list = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
    if (list) children.push(...list.split(/\s+/).map(Number));
  }
  return [pid, ...children.flatMap(processTree)];
}

export function pssKiB(pid) {
  return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
}

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// CPU time (user + system) the process tree has used so far; unlike wall time it hardly depends on
// what else the machine is doing.
export function cpuMs(pid) {
  return processTree(pid).reduce((sum, member) => {
    const fields = readFileSync(`/proc/${member}/stat`, "utf8").split(") ")[1].split(" ");
    return sum + ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
  }, 0);
}
