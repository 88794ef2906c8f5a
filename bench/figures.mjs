// Shared by the node benchmarks: the median of a list and one printed figure against its target.
import { readFileSync } from "node:fs";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export function print(label, value, unit, target) {
  const verdict = target === undefined ? "" : value <= target ? `   within the target of ${target}` : `   MISSES the target of ${target}`;
  console.log(`${label.padEnd(58)} ${`${value.toFixed(1)} ${unit}`.padStart(12)}${verdict}`);
}

export function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}
