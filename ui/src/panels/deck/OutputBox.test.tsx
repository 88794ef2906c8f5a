import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred, FakeCore, type StreamCall } from "../../testing/fakeCore";
import { renderConsole, type Harness } from "../../testing/testHarness";

let harness: Harness | undefined;

afterEach(() => {
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
});

const MARKDOWN = "# Plan\n\n- **first** step\n- see [the docs](https://x.test)\n\n```sh\nmake *all*\n```\n";

// The engine lays the box out; here it reports a tall content and keeps what the page scrolls to.
function scrollMetrics(box: HTMLElement): { scrollTop: number } {
  const metrics = { scrollTop: 0 };
  Object.defineProperty(box, "clientHeight", { get: () => 64 });
  Object.defineProperty(box, "scrollHeight", { get: () => 400 });
  Object.defineProperty(box, "scrollTop", { get: () => metrics.scrollTop, set: (value: number) => (metrics.scrollTop = value) });
  return metrics;
}

describe("a strip's box once the answer has ended", () => {
  it("shows the Markdown as it streams, then its text without the syntax from the start, and still copies the source", async () => {
    const core = new FakeCore();
    const calls: StreamCall[] = [];
    const answer = deferred<unknown>();
    core.onStream("dispatch_agent_stream", (call) => (calls.push(call), answer.promise));
    harness = renderConsole({ core });
    await waitFor(() => expect(within(screen.getByRole("region", { name: "CH_01 // GROK" })).getByTestId("status").textContent).toBe("LIVE"));
    void harness.console.sendPrompt("plan it", ["grok"]);
    await waitFor(() => expect(calls).toHaveLength(1));
    act(() => {
      calls[0].emit({ type: "firstToken", ms: 230 });
      calls[0].emit({ type: "delta", text: MARKDOWN });
      harness!.clock.advance(16);
    });
    const output = within(screen.getByRole("region", { name: "CH_01 // GROK" })).getByTestId("output");
    expect(output.textContent).toContain("- **first** step");
    const metrics = scrollMetrics(output);
    // Following the tail while it streams, as a terminal does.
    output.scrollTop = 336;

    await act(() => {
      answer.resolve({ channel: "grok", model: "grok-4", promptTokens: 1, completionTokens: 9, totalTokens: 10, text: MARKDOWN });
      return new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(output.textContent).toBe("Plan\n\n• first step\n• see the docs\n\nmake *all*");
    expect(metrics.scrollTop).toBe(0);
    expect(screen.getByRole("button", { name: "Copy GROK answer" })).toBeInTheDocument();

    // The compare view shows the same answer's stream figures beside its time and tokens.
    fireEvent.click(screen.getByRole("button", { name: "Expand GROK answer" }));
    const view = await screen.findByRole("dialog", { name: "COMPARE ANSWERS" }, { timeout: 20_000 });
    expect(within(view).getByTestId("figures")).toHaveTextContent(/^TTFT230 msTOK\/S.+TIME.+TOKENS10COST/);
    // The compare view loads on first use, which a busy machine makes slow.
  }, 30_000);
});
