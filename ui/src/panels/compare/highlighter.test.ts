import { afterEach, describe, expect, it, vi } from "vitest";
import { InThreadWorker } from "../../testing/inThreadWorker";
import { HIGHLIGHT_BUDGET_MS, HIGHLIGHT_MAX_CHARS, highlightCode } from "./highlighter";

const answerInThread = InThreadWorker.answer;

afterEach(() => {
  InThreadWorker.answer = answerInThread;
  vi.useRealTimers();
});

const classesOf = (tree: Awaited<ReturnType<typeof highlightCode>>): string[] =>
  (tree?.children ?? []).flatMap((node) => (node.type === "element" ? [String(node.properties.className)] : []));

describe("colouring code off the window's thread", () => {
  it("answers each block's tree, and null for a language it does not know", async () => {
    expect(classesOf(await highlightCode("ts", "const a = 1;"))).toContain("hljs-keyword");
    expect(await highlightCode("nosuchlang", "const a = 1;")).toBeNull();
  });

  it("does not send code past the size limit", async () => {
    const asked = vi.fn(answerInThread);
    InThreadWorker.answer = asked;
    expect(await highlightCode("typescript", "_".repeat(HIGHLIGHT_MAX_CHARS + 1))).toBeNull();
    expect(asked).not.toHaveBeenCalled();
  });

  it("ends a worker that takes longer than the budget; that block stays plain and the next gets a new worker", async () => {
    vi.useFakeTimers();
    // A worker is running.
    expect(await highlightCode("ts", "let a = 1;")).not.toBeNull();
    const started = InThreadWorker.started;
    const ended = InThreadWorker.ended;
    // Forty seconds of a quadratic highlighter, as far as the page can tell.
    InThreadWorker.answer = () => new Promise(() => undefined);
    const stuck = highlightCode("java", "$".repeat(HIGHLIGHT_MAX_CHARS));
    const next = highlightCode("ts", "let b = 2;");
    InThreadWorker.answer = answerInThread;
    await vi.advanceTimersByTimeAsync(HIGHLIGHT_BUDGET_MS - 1);
    expect(InThreadWorker.ended).toBe(ended);
    await vi.advanceTimersByTimeAsync(1);
    expect(await stuck).toBeNull();
    expect(InThreadWorker.ended).toBe(ended + 1);
    vi.useRealTimers();
    expect(classesOf(await next)).toContain("hljs-keyword");
    expect(InThreadWorker.started).toBe(started + 1);
  });

  it("skips a block that left the page before its turn", async () => {
    const asked = vi.fn(answerInThread);
    InThreadWorker.answer = asked;
    const first = highlightCode("ts", "let a;");
    const gone = new AbortController();
    const second = highlightCode("ts", "let b;", gone.signal);
    gone.abort();
    await first;
    expect(await second).toBeNull();
    expect(asked.mock.calls.map(([request]) => request.code)).toEqual(["let a;"]);
  });
});
