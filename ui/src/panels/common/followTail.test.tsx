import { cleanup, fireEvent, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { resized } from "../../testing/resizeObserver";
import { useFollowTail } from "./followTail";

// The page's engine lays the box out and reports its content's growth; here the scroll metrics are
// given (each line makes the content 20 px taller, the box shows 60 px) and the growth is reported by hand.
function Box({ streaming, lines, hidden = false, startWhenDone = false }: { streaming: boolean; lines: number; hidden?: boolean; startWhenDone?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const text = "line\n".repeat(lines);
  const onScroll = useFollowTail(ref, streaming, startWhenDone);
  return (
    <div ref={ref} onScroll={onScroll} data-testid="box" data-lines={lines}>
      {hidden ? <span>hidden</span> : <p>{text}</p>}
    </div>
  );
}

function withMetrics(box: HTMLElement): { scrollTop: number } {
  const metrics = { scrollTop: 0 };
  Object.defineProperty(box, "clientHeight", { get: () => 60 });
  Object.defineProperty(box, "scrollHeight", { get: () => Math.max(60, Number(box.dataset.lines) * 20) });
  Object.defineProperty(box, "scrollTop", {
    get: () => metrics.scrollTop,
    set: (value: number) => (metrics.scrollTop = Math.max(0, Math.min(value, box.scrollHeight - 60))),
  });
  return metrics;
}

describe("following a streaming answer's end", () => {
  afterEach(cleanup);

  it("keeps the newest lines in view, stops when the person scrolls up, resumes at the end, and starts again with the next answer", () => {
    const view = render(<Box streaming lines={1} />);
    const box = view.getByTestId("box");
    const metrics = withMetrics(box);
    const grow = (lines: number, streaming = true) => {
      view.rerender(<Box streaming={streaming} lines={lines} />);
      resized(box.firstElementChild!);
    };
    const scrollTo = (top: number) => {
      box.scrollTop = top;
      fireEvent.scroll(box);
    };

    grow(10);
    expect(metrics.scrollTop).toBe(140);
    grow(12);
    expect(metrics.scrollTop).toBe(180);

    scrollTo(40);
    grow(15);
    expect(metrics.scrollTop).toBe(40);

    scrollTo(240);
    grow(20);
    expect(metrics.scrollTop).toBe(340);

    scrollTo(0);
    grow(20, false);
    grow(1);
    grow(8);
    expect(metrics.scrollTop).toBe(100);
  });

  it("follows the content shown again after it was replaced mid-answer (hidden, then shown)", () => {
    const view = render(<Box streaming lines={10} />);
    const box = view.getByTestId("box");
    const metrics = withMetrics(box);
    view.rerender(<Box streaming lines={10} hidden />);
    view.rerender(<Box streaming lines={10} />);
    resized(box.firstElementChild!);
    expect(metrics.scrollTop).toBe(140);
  });

  it.each([
    [true, 0],
    [false, 140],
  ])("asked to go back to the start when the answer ends (%s), the box stands at %i", (startWhenDone, top) => {
    const view = render(<Box streaming lines={1} startWhenDone={startWhenDone} />);
    const box = view.getByTestId("box");
    const metrics = withMetrics(box);
    view.rerender(<Box streaming lines={10} startWhenDone={startWhenDone} />);
    resized(box.firstElementChild!);
    expect(metrics.scrollTop).toBe(140);
    view.rerender(<Box streaming={false} lines={10} startWhenDone={startWhenDone} />);
    expect(metrics.scrollTop).toBe(top);
    // Only at the end: afterwards the person scrolls where they like.
    metrics.scrollTop = 80;
    view.rerender(<Box streaming={false} lines={11} startWhenDone={startWhenDone} />);
    expect(metrics.scrollTop).toBe(80);
  });

  it("leaves a finished answer where the person put it", () => {
    const view = render(<Box streaming={false} lines={10} />);
    const metrics = withMetrics(view.getByTestId("box"));
    view.rerender(<Box streaming={false} lines={12} />);
    resized(view.getByTestId("box").firstElementChild!);
    expect(metrics.scrollTop).toBe(0);
  });
});
