// The page's tests run without threads: this stands in for the highlighter's worker and answers each
// request in this thread a turn later, as the worker would. Tests that need a slow or silent worker
// set `InThreadWorker.answer`.
import type { HighlightReply, HighlightRequest } from "../panels/compare/highlighter";

type Answer = (request: HighlightRequest) => Promise<HighlightReply | undefined>;

const highlighted: Answer = async (request) => {
  const { highlight } = await import("../panels/compare/highlight");
  return { id: request.id, tree: highlight(request.language, request.code) };
};

export class InThreadWorker {
  static answer: Answer = highlighted;
  static started = 0;
  static ended = 0;
  onmessage: ((event: MessageEvent<HighlightReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  private ended = false;

  constructor() {
    InThreadWorker.started += 1;
  }

  postMessage(request: HighlightRequest): void {
    void InThreadWorker.answer(request).then((reply) => {
      if (reply && !this.ended) this.onmessage?.({ data: reply } as MessageEvent<HighlightReply>);
    });
  }

  terminate(): void {
    this.ended = true;
    InThreadWorker.ended += 1;
  }
}
