// Start-up work that should wait until the page has shown its first frame.

export interface FrameScheduler {
  requestAnimationFrame(run: () => void): unknown;
  setTimeout(run: () => void, ms: number): unknown;
}

const pageScheduler: FrameScheduler = {
  requestAnimationFrame: (run) => globalThis.requestAnimationFrame(() => run()),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
};

// Runs `work` once, just after the next paint: a frame callback runs right before a paint, and a task
// queued from it runs once that paint is done. A page that paints no frames (a hidden window) still
// gets the work after `fallbackMs`.
export function afterNextPaint(work: () => void, fallbackMs = 1000, scheduler: FrameScheduler = pageScheduler): void {
  let done = false;
  const once = (): void => {
    if (done) return;
    done = true;
    work();
  };
  scheduler.requestAnimationFrame(() => scheduler.setTimeout(once, 0));
  scheduler.setTimeout(once, fallbackMs);
}
