import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANSWER_DROPPED, type Run } from "../../state/runAnswers";
import { STORAGE_KEYS } from "../../state/settings";
import { MemoryStorage } from "../../testing/memoryStorage";
import { useOpenCompare } from "../common/compareContext";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { CompareHost } from "./CompareHost";
import CompareView from "./CompareView";

let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  writeText = vi.fn(async () => undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  Reflect.deleteProperty(navigator, "clipboard");
});

function markdown(source: string): HTMLElement {
  const { container } = render(<AnswerMarkdown source={source} />);
  return container;
}

describe("an answer's Markdown", () => {
  it.each([
    ["an image tag with a handler", "before <img src=x onerror=alert(1)> after", "img"],
    ["a script block", "<script>alert(1)</script>", "script"],
    ["an inline frame", '<iframe src="https://example.com"></iframe>', "iframe"],
    ["a link tag", '<a href="https://example.com">x</a>', "a"],
  ])("shows %s as text and makes no element of it", (_name, source, tag) => {
    const container = markdown(source);
    expect(container.querySelector(tag)).toBeNull();
    expect(container.querySelector("[onerror]")).toBeNull();
    expect(container.textContent).toContain(source.replace(/^before | after$/g, ""));
  });

  it("shows an image's description and address instead of loading it", () => {
    const container = markdown("![a chart of sales](http://127.0.0.1:47999/chart.png) and ![](javascript:alert(1))");
    expect(container.querySelector("img")).toBeNull();
    const images = container.querySelectorAll("[data-image]");
    expect([...images].map((image) => image.textContent)).toEqual([
      "image a chart of sales http://127.0.0.1:47999/chart.png",
      "image javascript:alert(1)",
    ]);
  });

  it.each([
    ["https://example.com/a?b=1", true],
    ["http://example.com", true],
    ["mailto:ada@example.com", true],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["vbscript:msgbox", false],
    ["ombrix://app/index.html", false],
    ["/index.html", false],
    ["#top", false],
    ["file:///etc/passwd", false],
  ])("makes the link %s live: %s", (href, live) => {
    const container = markdown(`[follow me](${href})`);
    const link = container.querySelector("a");
    if (live) {
      expect(link).toHaveAttribute("href", href);
      // A new window is what the shell hands to the system browser; the app's own window never navigates.
      expect(link).toHaveAttribute("target", "_blank");
      expect(link).toHaveAttribute("rel", "noopener noreferrer");
    } else {
      expect(link).toBeNull();
      expect(container.textContent).toBe("follow me");
    }
  });

  it.each([
    ["an inline link", '[x](https://evil.example "https://bank.example")', "https://evil.example"],
    ["a reference link", '[x][r]\n\n[r]: https://evil.example "https://bank.example"', "https://evil.example"],
    ["a link not opened", '[x](javascript:alert(1) "https://bank.example")', "Not opened: javascript:alert(1)"],
  ])("shows where %s goes on hover, whatever its title says", (_name, source, tooltip) => {
    const container = markdown(source);
    const link = container.querySelector("a, .md-dead-link")!;
    expect(link.getAttribute("title")).toBe(tooltip);
    expect(container.innerHTML).not.toContain("bank.example");
  });

  it("renders GFM tables, task lists and strike-through", () => {
    const container = markdown("| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~");
    expect([...container.querySelectorAll("td")].map((cell) => cell.textContent)).toEqual(["1", "2"]);
    expect(container.querySelector('input[type="checkbox"]')).toBeChecked();
    expect(container.querySelector("del")?.textContent).toBe("old");
  });

  it("colours a known language once the highlighter loads, and copies the block's code exactly", async () => {
    const code = 'const x = "<b>";  \n\nfunction f() { return 1; }';
    const container = markdown(`text\n\n\`\`\`js\n${code}\n\`\`\`\n\n\`\`\`nosuchlang\nplain <i>\n\`\`\``);
    await waitFor(() => expect(container.querySelector(".hljs-keyword")).not.toBeNull());
    const [js, other] = container.querySelectorAll("pre code");
    expect(js.textContent).toBe(code);
    expect(other.textContent).toBe("plain <i>");
    expect(other.querySelector("span")).toBeNull();
    expect(container.querySelector("b, i")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Copy js code" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(code));
  });
});

const SAVED: Run = {
  task: "Compare two sorts",
  savedAt: "2025-01-02T03:04:05Z",
  answers: [
    { channel: "grok", model: "grok-4", text: "# Merge sort\n\nStable.  \n\n", error: null, totalTokens: 1234, latencyMs: 850 },
    { channel: "ollama", model: "llama3:8b", text: null, error: "Local model unreachable on port 11434", totalTokens: 0, latencyMs: 12 },
    { channel: "claude", model: "sonnet", text: "waiting", error: null, totalTokens: 0, latencyMs: 0, state: "waiting" },
  ],
};

function column(name: string): HTMLElement {
  return screen.getByRole("region", { name: `${name} answer` });
}

describe("the compare view's figures row", () => {
  it("shows every figure of a live run and marks the fastest first token, the fastest finish and the cheapest in words", () => {
    const run: Run = {
      task: "race",
      answers: [
        { channel: "grok", model: "g", text: "a", error: null, totalTokens: 1000, latencyMs: 2500, firstTokenMs: 180, tokensPerSecond: 55.56, state: "answered" },
        { channel: "ollama", model: "l", text: "b", error: null, totalTokens: 900, latencyMs: 1800, firstTokenMs: 420, tokensPerSecond: 30, state: "answered" },
        // Failed at once: the quickest time, yet no mark.
        { channel: "claude", model: "c", text: null, error: "Provider error: 500", totalTokens: 0, latencyMs: 40, state: "error" },
      ],
    };
    render(<CompareView run={run} onClose={() => undefined} />);
    const row = (name: string) => within(column(name)).getByTestId("figures");
    expect(row("GROK")).toHaveTextContent("TTFT180 msFASTESTTOK/S55.6TIME2.50 sTOKENS1,000COST$0.00200");
    expect(row("OLLAMA")).toHaveTextContent("TTFT420 msTOK/S30.0TIME1.80 sFASTESTTOKENS900COST$0CHEAPEST");
    expect(within(column("CLAUDE")).queryByText(/FASTEST|CHEAPEST/)).toBeNull();
    const marks = [...document.querySelectorAll<HTMLElement>("[data-mark]")].map((mark) => [mark.closest("[data-column]")!.getAttribute("data-column"), mark.textContent, mark.title]);
    expect(marks).toEqual([
      ["grok", "FASTEST", "Fastest first token of the answers"],
      ["ollama", "FASTEST", "Fastest finish of the answers"],
      ["ollama", "CHEAPEST", "Cheapest of the answers"],
    ]);
  });
});

describe("the compare view", () => {
  it("shows the task and one column per channel with its model, state and figures", () => {
    render(<CompareView run={SAVED} onClose={() => undefined} />);
    expect(screen.getByRole("dialog", { name: "COMPARE ANSWERS" })).toHaveAttribute("aria-modal", "true");
    expect(screen.getByTestId("compare-task")).toHaveTextContent("Compare two sorts");

    const grok = column("GROK");
    expect(within(grok).getByText("grok-4")).toBeInTheDocument();
    expect(within(grok).getByTestId("answer-state")).toHaveTextContent("ANSWERED");
    expect(within(grok).getByRole("heading", { name: "Merge sort" })).toBeInTheDocument();
    const figures = (region: HTMLElement) => [...region.querySelectorAll("dd")].map((value) => value.textContent);
    // A saved run keeps no first-token time or speed.
    expect(figures(grok)).toEqual(["—", "—", "850 ms", "1,234", "$0.00247"]);

    const ollama = column("OLLAMA");
    expect(within(ollama).getByTestId("answer-state")).toHaveTextContent("ERROR");
    expect(figures(ollama)).toEqual(["—", "—", "12 ms", "0", "$0"]);
    expect(figures(column("CLAUDE"))).toEqual(["—", "—", "—", "—", "—"]);
    // One channel answered: nothing to rank.
    expect(document.querySelector("[data-mark]")).toBeNull();
    expect(within(column("CLAUDE")).queryByRole("button", { name: /Copy/ })).toBeNull();
  });

  it("shows a saved answer its fuse cut as FUSE TRIPPED, its partial text and where it was cut", () => {
    const cut: Run = {
      task: "Write a novel",
      answers: [{ channel: "vllm", model: "qwen", text: "It was a dark", error: "cut at 4.1k tokens", totalTokens: 4100, latencyMs: 9000 }],
    };
    render(<CompareView run={cut} onClose={() => undefined} />);
    const vllm = column("VLLM");
    expect(within(vllm).getByTestId("answer-state")).toHaveTextContent("FUSE TRIPPED");
    expect(within(vllm).getByText("It was a dark")).toBeInTheDocument();
    expect(within(vllm).getByTestId("cut-mark")).toHaveTextContent("cut at 4.1k tokens");
    expect(vllm.querySelector("[data-error]")).toBeNull();
  });

  it("shows a saved answer the page kept in part as ANSWERED, with the note that the rest was dropped", () => {
    const kept: Run = { task: "Write forever", answers: [{ channel: "grok", model: "g", text: "Chapter one", error: ANSWER_DROPPED, totalTokens: 9, latencyMs: 9 }] };
    render(<CompareView run={kept} onClose={() => undefined} />);
    expect(within(column("GROK")).getByTestId("answer-state")).toHaveTextContent("ANSWERED");
    expect(within(column("GROK")).getByTestId("cut-mark")).toHaveTextContent(ANSWER_DROPPED);
  });

  it("marks an error as an error, never as an answer", () => {
    render(<CompareView run={SAVED} onClose={() => undefined} />);
    const error = column("OLLAMA").querySelector("[data-error]")!;
    expect(error.textContent).toBe("[error] Local model unreachable on port 11434");
    expect(error).toHaveClass("text-rose-300");
    expect(within(error as HTMLElement).getByRole("img", { name: "Error" })).toBeInTheDocument();
    expect(column("GROK").querySelector("[data-error]")).toBeNull();
  });

  it("copies each column's source exactly, trailing spaces and line breaks included", async () => {
    render(<CompareView run={SAVED} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy GROK answer" }));
    await waitFor(() => expect(writeText).toHaveBeenLastCalledWith("# Merge sort\n\nStable.  \n\n"));
    expect(await within(column("GROK")).findByText("COPIED")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Copy OLLAMA answer" }));
    await waitFor(() => expect(writeText).toHaveBeenLastCalledWith("[error] Local model unreachable on port 11434"));
  });

  it("says so when the clipboard refuses", async () => {
    writeText.mockRejectedValueOnce(new Error("denied"));
    render(<CompareView run={SAVED} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy GROK answer" }));
    expect(await within(column("GROK")).findByText("COPY FAILED")).toBeInTheDocument();
  });
});

// Opens the view the way the deck does, from a button that had the focus.
function Opener({ focus }: { focus?: string }) {
  const open = useOpenCompare();
  return (
    <button type="button" onClick={() => open({ run: SAVED, focus })}>
      open
    </button>
  );
}

describe("opening and closing the compare view", () => {
  it("moves the focus in, keeps Tab inside, and on Escape closes and gives the focus back", async () => {
    render(
      <CompareHost>
        <Opener />
      </CompareHost>,
    );
    const opener = screen.getByRole("button", { name: "open" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole("dialog");
    // The focus moves to the first answer once the view has shown (an effect after its first paint).
    await waitFor(() => expect(dialog.querySelector("[data-answer-body]") ?? dialog).toHaveFocus());

    const close = screen.getByRole("button", { name: "Close" });
    fireEvent.keyDown(dialog, { key: "Tab", shiftKey: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).not.toBe(dialog);
    close.focus();
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("focuses the column it was opened on", async () => {
    render(
      <CompareHost>
        <Opener focus="ollama" />
      </CompareHost>,
    );
    fireEvent.click(screen.getByRole("button", { name: "open" }));
    await screen.findByRole("dialog");
    expect(screen.getByRole("region", { name: "OLLAMA answer" }).querySelector("[data-answer-body]")).toHaveFocus();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Close" })));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the compare view's layouts", () => {
  const columnsShown = () => (document.querySelector(".compare-columns") as HTMLElement).style.getPropertyValue("--columns");
  const visibleColumns = () => [...document.querySelectorAll<HTMLElement>("[data-column]")].filter((c) => !c.hidden).map((c) => c.dataset.column);

  it("shows the chosen number of columns side by side and remembers the choice", () => {
    const storage = new MemoryStorage({ [STORAGE_KEYS.compareColumns]: "2" });
    render(<CompareView run={SAVED} onClose={() => undefined} storage={storage} />);
    expect(columnsShown()).toBe("2");
    expect(screen.getByRole("button", { name: "Columns: 2" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "Columns: 1" }));
    expect(columnsShown()).toBe("1");
    expect(storage.getItem(STORAGE_KEYS.compareColumns)).toBe("1");
    expect(visibleColumns()).toEqual(["grok", "ollama", "claude"]);
  });

  it("reads an unknown stored layout as Auto", () => {
    render(<CompareView run={SAVED} onClose={() => undefined} storage={new MemoryStorage({ [STORAGE_KEYS.compareColumns]: "9" })} />);
    expect(screen.getByRole("button", { name: "Columns: auto" })).toHaveAttribute("aria-pressed", "true");
  });

  it("opened on a channel, shows it alone behind channel tabs; the keys move between channels", () => {
    render(<CompareView run={SAVED} focus="ollama" onClose={() => undefined} storage={new MemoryStorage()} />);
    expect(visibleColumns()).toEqual(["ollama"]);
    expect(screen.getByRole("tab", { name: "OLLAMA" })).toHaveAttribute("aria-selected", "true");
    const dialog = screen.getByRole("dialog");

    fireEvent.keyDown(document.activeElement ?? dialog, { key: "ArrowRight" });
    expect(visibleColumns()).toEqual(["claude"]);
    expect(column("CLAUDE").querySelector("[data-answer-body]")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "1" });
    expect(visibleColumns()).toEqual(["grok"]);
    fireEvent.click(screen.getByRole("tab", { name: "CLAUDE" }));
    expect(visibleColumns()).toEqual(["claude"]);

    fireEvent.click(screen.getByRole("button", { name: "Columns: auto" }));
    expect(visibleColumns()).toEqual(["grok", "ollama", "claude"]);
    expect(screen.queryByRole("tablist")).toBeNull();
  });

  it("leaves the arrow keys to a table that scrolls sideways", () => {
    const wide: Run = { ...SAVED, answers: [{ ...SAVED.answers[0], text: "| a | b |\n|---|---|\n| 1 | 2 |\n" }, SAVED.answers[1]] };
    render(<CompareView run={wide} focus="grok" onClose={() => undefined} storage={new MemoryStorage()} />);
    const table = screen.getByRole("region", { name: "Table" });
    table.focus();
    fireEvent.keyDown(table, { key: "ArrowRight" });
    expect(visibleColumns()).toEqual(["grok"]);
  });
});
