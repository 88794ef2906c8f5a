// A clock whose time moves only when a test says so; timers fire in time order as it passes.
import type { Clock, TimerId } from "../surroundings/deps";

interface Timer {
  at: number;
  every?: number;
  run: () => void;
}

export class ManualClock implements Clock {
  private timers = new Map<number, Timer>();
  private nextId = 1;

  constructor(public time = Date.UTC(2025, 0, 2, 3, 4, 5, 678)) {}

  now = (): number => this.time;

  setTimeout = (run: () => void, ms: number): TimerId => this.add({ at: this.time + ms, run });
  setInterval = (run: () => void, ms: number): TimerId => this.add({ at: this.time + ms, every: ms, run });
  clearTimeout = (id: TimerId): void => void this.timers.delete(id as number);
  clearInterval = (id: TimerId): void => void this.timers.delete(id as number);

  pendingTimers(): number {
    return this.timers.size;
  }

  intervalsOf(ms: number): number {
    return [...this.timers.values()].filter((timer) => timer.every === ms).length;
  }

  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const due = this.nextDue(end);
      if (!due) break;
      const [id, timer] = due;
      this.time = timer.at;
      if (timer.every === undefined) this.timers.delete(id);
      else timer.at += timer.every;
      timer.run();
    }
    this.time = end;
  }

  private add(timer: Timer): number {
    const id = this.nextId++;
    this.timers.set(id, timer);
    return id;
  }

  private nextDue(end: number): [number, Timer] | undefined {
    let best: [number, Timer] | undefined;
    for (const entry of this.timers) {
      if (entry[1].at > end) continue;
      if (!best || entry[1].at < best[1].at) best = entry;
    }
    return best;
  }
}
