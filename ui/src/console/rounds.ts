// The console's rounds: local-server detection, token ticks and validation pulses.
import { DETECTION_INTERVAL_MS, detectLocalServers, storeDetectedEndpoints, withLocalDetection } from "../state/detection";
import { withFoundRuntimesSelected } from "../state/selection";
import type { ChannelKey } from "../state/channels";
import type { TimerId } from "../surroundings/deps";
import type { LocalDetection } from "../state/types";
import type { ConsoleContext } from "./context";
import * as controls from "./controls";
import { collectTokenTicks, TOKEN_TICK_INTERVAL_MS, tokenTickEvent } from "./consoleEvents";
import { rftLevelInfo } from "./rft";

// Who asked for a detection: the user's DETECT may also pick what it found (state/selection.ts); the
// console's own rounds never do, as the pass at start can land before the key hints and would take a
// keyed pick for one that can only fail.
export type DetectionBy = "user" | "round";

export interface Rounds {
  // Looks for local runtimes now; answers how many were found.
  detectionPass(by: DetectionBy): Promise<number>;
  applyLocalDetection(found: LocalDetection, by: DetectionBy): void;
  restartTokenTicks(): void;
  restartPulses(): void;
  // Starts every round: ticks and pulses at once, detection only with the core.
  start(): void;
}

export function createRounds(context: ConsoleContext): Rounds {
  const { deps, store, timers, apply, isOpen, fileEvent } = context;
  const { bridge, storage } = deps;

  // Local-server detection: once now, then every 20 s; only with the core.
  async function detectionPass(by: DetectionBy): Promise<number> {
    if (!bridge.available()) return 0;
    const found = await detectLocalServers(bridge, storage);
    const count = Object.keys(found).length;
    if (isOpen() && count > 0) applyLocalDetection(found, by);
    return count;
  }

  function applyLocalDetection(found: LocalDetection, by: DetectionBy): void {
    if (!isOpen()) return;
    apply((state) => {
      const detected = withLocalDetection(state, found);
      return by === "user" ? withFoundRuntimesSelected(state, detected) : detected;
    });
    storeDetectedEndpoints(storage, found);
  }

  // Token ticks: the remembered counts survive a restart of the timer.
  let reportedTokens: Partial<Record<ChannelKey, number>> = {};
  let tickTimer: TimerId | undefined;

  function tickTokens(): void {
    const state = store.getState();
    const { ticks, reported } = collectTokenTicks(state.channels, reportedTokens);
    reportedTokens = reported;
    for (const { key, growth } of ticks) fileEvent(tokenTickEvent(state, key, growth));
  }

  function restartTokenTicks(): void {
    timers.stopInterval(tickTimer);
    tickTimer = timers.every(TOKEN_TICK_INTERVAL_MS, tickTokens);
  }

  // Validation pulses, from level 3 up.
  let pulseTimer: TimerId | undefined;
  let pulseEnd: TimerId | undefined;

  function restartPulses(): void {
    timers.stopInterval(pulseTimer);
    timers.stopTimeout(pulseEnd);
    pulseTimer = pulseEnd = undefined;
    apply((state) => controls.setValidating(state, []));
    const pulse = rftLevelInfo(store.getState().rftLevel).pulse;
    if (!pulse) return;
    pulseTimer = timers.every(pulse.everyMs, () => {
      apply((state) => controls.setValidating(state, controls.validatingNow(state.channels)));
      timers.stopTimeout(pulseEnd);
      pulseEnd = timers.after(pulse.lastingMs, () => apply((state) => controls.setValidating(state, [])));
    });
  }

  function start(): void {
    restartTokenTicks();
    restartPulses();
    if (bridge.available()) {
      void detectionPass("round");
      timers.every(DETECTION_INTERVAL_MS, () => void detectionPass("round"));
    }
  }

  return { detectionPass, applyLocalDetection, restartTokenTicks, restartPulses, start };
}
