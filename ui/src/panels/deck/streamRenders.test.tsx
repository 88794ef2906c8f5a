// Which parts of the page one strip's streaming news renders: only that strip's answer box (once, as
// it starts) and its chip on the bar (when the counts change), never the other strips, the composer
// or the frame. Counted at components each of those renders.
import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIGURES_MS } from "../../console/console";
import { FakeCore } from "../../testing/fakeCore";
import { renderConsole, type Harness } from "../../testing/testHarness";

const renders = vi.hoisted(() => new Map<string, number>());
const count = (name: string): void => {
  renders.set(name, (renders.get(name) ?? 0) + 1);
};

vi.mock("./OutputBox", async (original) => {
  const real = await original<typeof import("./OutputBox")>();
  return {
    ...real,
    OutputBox: (props: Parameters<typeof real.OutputBox>[0]) => {
      count(`strip ${props.channelKey}`);
      return real.OutputBox(props);
    },
  };
});
vi.mock("../toolbar/MiniStrip", async (original) => {
  const real = await original<typeof import("../toolbar/MiniStrip")>();
  return {
    MiniStrip: (props: Parameters<typeof real.MiniStrip>[0]) => {
      count(`bar ${props.channelKey}`);
      return real.MiniStrip(props);
    },
  };
});
vi.mock("../composer/ChannelChips", async (original) => {
  const real = await original<typeof import("../composer/ChannelChips")>();
  return {
    ChannelChips: (props: Parameters<typeof real.ChannelChips>[0]) => {
      count("composer");
      return real.ChannelChips(props);
    },
  };
});
vi.mock("../frame/Hero", async (original) => {
  const real = await original<typeof import("../frame/Hero")>();
  return {
    Hero: (props: Parameters<typeof real.Hero>[0]) => {
      count("frame");
      return real.Hero(props);
    },
  };
});

let harness: Harness | undefined;

beforeEach(() => renders.clear());

afterEach(() => {
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
});

function status(short: string): string {
  return within(screen.getByRole("region", { name: short })).getByTestId("status").textContent ?? "";
}

describe("a streaming answer renders only its own strip", () => {
  it("leaves the other strips, the composer and the frame alone while GROK streams, and still shows a change that concerns them", async () => {
    const core = new FakeCore();
    const calls = core.holdStreams("dispatch_agent_stream");
    harness = renderConsole({ core });
    await waitFor(() => expect(status("CH_01 // GROK")).toBe("LIVE"));
    void harness.console.sendPrompt("hello", ["grok"]);
    await waitFor(() => expect(calls).toHaveLength(1));
    act(() => harness!.clock.advance(16));

    renders.clear();
    for (const text of ["Once", " upon", " a time"]) {
      act(() => {
        calls[0].emit({ type: "delta", text });
        harness!.clock.advance(16);
      });
    }
    expect(within(screen.getByRole("region", { name: "CH_01 // GROK" })).getByTestId("output")).toHaveTextContent("Once upon a time");
    // The first piece of text turns the box into a streaming answer; the text that follows goes
    // straight into it and renders nothing.
    expect(renders.get("strip grok")).toBe(1);
    // The counts come at a readable pace, the first at once: the chip, which shows only them, renders
    // once for the three frames, and again when the held count comes.
    expect(renders.get("bar grok")).toBe(1);
    act(() => harness!.clock.advance(FIGURES_MS));
    expect(renders.get("bar grok")).toBe(2);
    expect(within(screen.getByRole("region", { name: "CH_01 // GROK" })).getByTestId("tokens")).toHaveTextContent("3");
    expect(Object.fromEntries([...renders].filter(([name]) => !name.endsWith("grok")))).toEqual({});

    // A change every strip shows (the grid goes offline) still reaches them all.
    renders.clear();
    act(() => harness!.console.setGridConnected(false));
    for (const short of ["CH_02 // CLAUDE", "CH_03 // DREAM_M"]) expect(status(short)).not.toBe("LIVE");
    expect(renders.get("strip claude")).toBeGreaterThan(0);
    expect(renders.get("frame")).toBeGreaterThan(0);
  });
});
