import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { ComponentProps } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CHANNEL_KEYS } from "../../state/channels";
import { renderConsole, type Harness } from "../../testing/testHarness";

// The part of the page that throws while rendering in the test at hand, as a renderer bug would.
let failing: "history" | "compare" | "grok strip" | "frame" | null = null;

function failIf(part: typeof failing): void {
  if (failing === part) throw new Error(`${part} broke`);
}

vi.mock("../history/HistoryPage", async (original) => {
  const actual = await original<typeof import("../history/HistoryPage")>();
  return { HistoryPage: (props: ComponentProps<typeof actual.HistoryPage>) => (failIf("history"), <actual.HistoryPage {...props} />) };
});
vi.mock("../compare/CompareView", async (original) => {
  const actual = await original<typeof import("../compare/CompareView")>();
  return { default: (props: ComponentProps<typeof actual.default>) => (failIf("compare"), <actual.default {...props} />) };
});
vi.mock("../deck/ChannelStrip", async (original) => {
  const actual = await original<typeof import("../deck/ChannelStrip")>();
  return {
    ...actual,
    ChannelStrip: (props: ComponentProps<typeof actual.ChannelStrip>) => (props.channelKey === "grok" && failIf("grok strip"), <actual.ChannelStrip {...props} />),
  };
});
vi.mock("./useFrameState", async (original) => {
  const actual = await original<typeof import("./useFrameState")>();
  return { useFrameState: (...args: Parameters<typeof actual.useFrameState>) => (failIf("frame"), actual.useFrameState(...args)) };
});

let harness: Harness | undefined;

beforeEach(() => {
  // React reports every caught render error on the console.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  failing = null;
  harness?.console.close();
  harness?.core.uninstall();
  harness?.unmount();
  harness = undefined;
  vi.mocked(console.error).mockRestore();
});

const activeChannels = () => CHANNEL_KEYS.filter((key) => harness!.console.getState().channels[key].active);

describe("a part of the page that fails to render", () => {
  it("leaves the navigation and the deck working when a page fails", async () => {
    failing = "history";
    harness = renderConsole();
    fireEvent.click(screen.getByRole("button", { name: /HIST/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The History page could not be shown: history broke");

    fireEvent.click(screen.getByRole("button", { name: /DASH/ }));
    fireEvent.click(await screen.findByRole("switch", { name: /KILL ALL/ }));
    expect(activeChannels()).toEqual([]);
  });

  it("leaves the other strips and KILL ALL working when one strip fails", async () => {
    failing = "grok strip";
    harness = renderConsole();
    expect(await screen.findByText(/The GROK strip could not be shown/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("switch", { name: "Kill CLAUDE" }));
    expect(activeChannels()).not.toContain("claude");
    fireEvent.click(screen.getByRole("switch", { name: /KILL ALL/ }));
    expect(activeChannels()).toEqual([]);
  });

  it("closes a compare view that failed, and the deck behind it works", async () => {
    failing = "compare";
    harness = renderConsole();
    await harness.console.sendPrompt("hello", ["grok"]);
    fireEvent.click(await screen.findByRole("button", { name: /COMPARE/ }));
    // The view loads with its first opening.
    const dialog = await screen.findByRole("dialog", { name: "COMPARE ANSWERS" }, { timeout: 5000 });
    expect(within(dialog).getByRole("alert")).toHaveTextContent("The compare view could not be shown: compare broke");
    fireEvent.click(within(dialog).getByRole("button", { name: "CLOSE" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Kill GROK" }));
    expect(activeChannels()).not.toContain("grok");
  });

  it("keeps KILL ALL within reach when the whole frame fails, and draws it again on request", async () => {
    failing = "frame";
    harness = renderConsole();
    const recovery = await screen.findByRole("alert");
    expect(recovery).toHaveTextContent("THE CONSOLE COULD NOT BE SHOWN");
    expect(recovery).toHaveTextContent("frame broke");
    fireEvent.click(within(recovery).getByRole("button", { name: "KILL ALL" }));
    expect(activeChannels()).toEqual([]);

    failing = null;
    fireEvent.click(within(recovery).getByRole("button", { name: "SHOW AGAIN" }));
    await waitFor(() => expect(screen.getByRole("region", { name: "Console deck" })).toBeInTheDocument());
  });
});
