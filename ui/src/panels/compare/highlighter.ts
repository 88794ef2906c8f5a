// Colours code off the window's thread. The highlighter's time grows with the square of its input on
// simple repeated text (100 KB of `_` in TypeScript took 34 s), so it runs in a worker, one block at a
// time: a block that takes longer than its budget ends the worker, shows plain, and the next block
// gets a fresh worker. Past the size limit code is not sent at all: rendering a block's coloured tree
// happens on the window's thread.
import type { Highlighted } from "./highlight";

export const HIGHLIGHT_MAX_CHARS = 16 * 1024;
export const HIGHLIGHT_BUDGET_MS = 1000;

export interface HighlightRequest {
  id: number;
  language: string;
  code: string;
}

export interface HighlightReply {
  id: number;
  tree: Highlighted | null;
}

interface Job extends HighlightRequest {
  signal?: AbortSignal;
  done(tree: Highlighted | null): void;
}

function startWorker(): Worker {
  return new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module" });
}

let worker: Worker | undefined;
let running: { job: Job; timer: ReturnType<typeof setTimeout> } | undefined;
const waiting: Job[] = [];
let lastId = 0;

function finish(tree: Highlighted | null): void {
  if (!running) return;
  clearTimeout(running.timer);
  const { job } = running;
  running = undefined;
  job.done(tree);
  sendNext();
}

function sendNext(): void {
  let job = waiting.shift();
  // A block that left the page or changed meanwhile is not coloured.
  while (job?.signal?.aborted) {
    job.done(null);
    job = waiting.shift();
  }
  if (!job) return;
  if (!worker) {
    worker = startWorker();
    worker.onmessage = (event: MessageEvent<HighlightReply>) => {
      if (event.data.id === running?.job.id) finish(event.data.tree);
    };
    worker.onerror = () => {
      worker?.terminate();
      worker = undefined;
      finish(null);
    };
  }
  running = {
    job,
    timer: setTimeout(() => {
      worker?.terminate();
      worker = undefined;
      finish(null);
    }, HIGHLIGHT_BUDGET_MS),
  };
  worker.postMessage({ id: job.id, language: job.language, code: job.code } satisfies HighlightRequest);
}

// The coloured tree of `code`, or null: a language the highlighter does not know, code past
// HIGHLIGHT_MAX_CHARS, or a block that took longer than HIGHLIGHT_BUDGET_MS.
export function highlightCode(language: string, code: string, signal?: AbortSignal): Promise<Highlighted | null> {
  if (code.length > HIGHLIGHT_MAX_CHARS) return Promise.resolve(null);
  return new Promise((done) => {
    waiting.push({ id: ++lastId, language, code, signal, done });
    if (!running) sendNext();
  });
}
