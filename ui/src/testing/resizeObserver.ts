// jsdom lays nothing out, so nothing ever resizes: this stand-in for the page's ResizeObserver reports
// only when a test says an element was resized.
const watching = new Map<Element, Set<TestResizeObserver>>();

export class TestResizeObserver implements ResizeObserver {
  private readonly watched = new Set<Element>();

  constructor(private readonly callback: ResizeObserverCallback) {}

  observe(target: Element): void {
    this.watched.add(target);
    if (!watching.has(target)) watching.set(target, new Set());
    watching.get(target)!.add(this);
  }

  unobserve(target: Element): void {
    this.watched.delete(target);
    watching.get(target)?.delete(this);
  }

  disconnect(): void {
    for (const target of [...this.watched]) this.unobserve(target);
  }

  report(target: Element): void {
    this.callback([{ target } as ResizeObserverEntry], this);
  }
}

// Runs the callbacks of every observer watching `target`, as the page does after a layout that resized it.
export function resized(target: Element): void {
  for (const observer of [...(watching.get(target) ?? [])]) observer.report(target);
}
