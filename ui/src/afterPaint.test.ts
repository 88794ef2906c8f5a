import { describe, expect, it } from "vitest";
import { afterNextPaint, type FrameScheduler } from "./afterPaint";

// Frames and timers that fire only when the test says so.
function manualFrames() {
  const frames: (() => void)[] = [];
  const timers: { ms: number; run: () => void }[] = [];
  const scheduler: FrameScheduler = {
    requestAnimationFrame: (run) => frames.push(run),
    setTimeout: (run, ms) => timers.push({ ms, run }),
  };
  return {
    scheduler,
    paint: () => frames.splice(0).forEach((run) => run()),
    // Runs the timers due within `ms`, in the order they were set.
    elapse: (ms: number) => {
      const due = timers.filter((timer) => timer.ms <= ms);
      for (const timer of due) timers.splice(timers.indexOf(timer), 1);
      due.forEach((timer) => timer.run());
    },
  };
}

describe("afterNextPaint", () => {
  it("runs the work in a task after the next frame, not inside it, and only once", () => {
    const page = manualFrames();
    let runs = 0;
    afterNextPaint(() => runs++, 1000, page.scheduler);
    page.elapse(0);
    expect(runs).toBe(0);
    page.paint();
    expect(runs).toBe(0);
    page.elapse(0);
    expect(runs).toBe(1);
    page.elapse(1000);
    expect(runs).toBe(1);
  });

  it("runs the work after the fallback time when the page paints no frame", () => {
    const page = manualFrames();
    let runs = 0;
    afterNextPaint(() => runs++, 1000, page.scheduler);
    page.elapse(999);
    expect(runs).toBe(0);
    page.elapse(1000);
    expect(runs).toBe(1);
    page.paint();
    page.elapse(0);
    expect(runs).toBe(1);
  });
});
