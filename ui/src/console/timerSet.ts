// Every timer the console starts, kept so that closing the console stops them all at once.
import type { Clock, TimerId } from "../surroundings/deps";

export interface TimerSet {
  every(ms: number, run: () => void): TimerId;
  stopInterval(id: TimerId | undefined): void;
  after(ms: number, run: () => void): TimerId;
  stopTimeout(id: TimerId | undefined): void;
  stopAll(): void;
}

export function createTimerSet(clock: Clock): TimerSet {
  const intervals = new Set<TimerId>();
  const timeouts = new Set<TimerId>();
  return {
    every(ms, run) {
      const id = clock.setInterval(run, ms);
      intervals.add(id);
      return id;
    },
    stopInterval(id) {
      if (id === undefined) return;
      clock.clearInterval(id);
      intervals.delete(id);
    },
    after(ms, run) {
      const id = clock.setTimeout(() => {
        timeouts.delete(id);
        run();
      }, ms);
      timeouts.add(id);
      return id;
    },
    stopTimeout(id) {
      if (id === undefined) return;
      clock.clearTimeout(id);
      timeouts.delete(id);
    },
    stopAll() {
      for (const id of intervals) clock.clearInterval(id);
      for (const id of timeouts) clock.clearTimeout(id);
      intervals.clear();
      timeouts.clear();
    },
  };
}
