import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HOSTILE_MARKDOWN } from "../../testing/hostileMarkdown";
import { MARKDOWN_MAX_CHARS } from "./answerBlocks";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { blockTree, parseBlock } from "./markdownTree";

// Every parse and every block's tree goes through the real functions, counted.
vi.mock("./markdownTree", async (original) => {
  const actual = await original<typeof import("./markdownTree")>();
  return { ...actual, parseBlock: vi.fn(actual.parseBlock), blockTree: vi.fn(actual.blockTree) };
});

afterEach(() => {
  cleanup();
  vi.mocked(parseBlock).mockClear();
  vi.mocked(blockTree).mockRestore();
});

// The answer as it shows once every frame has added its part.
async function shown(source: string, streaming = false): Promise<HTMLElement> {
  const { container } = render(<AnswerMarkdown source={source} streaming={streaming} />);
  await waitFor(() => expect(container.textContent).not.toBe(""));
  return container;
}

describe("a hostile answer", () => {
  it.each(HOSTILE_MARKDOWN)("shows %s as its text instead of blanking the page", async (_name, source) => {
    const container = await shown(source);
    const text = container.querySelector(".answer-md")!.textContent!;
    expect(text.replace(/\s+/g, "")).toContain(source.slice(0, 2000).replace(/\s+/g, ""));
    expect(container.querySelector("blockquote, li, em")).toBeNull();
  });

  it("falls back to the whole answer's text when rendering it fails", async () => {
    vi.mocked(blockTree).mockImplementation(() => {
      throw new Error("Maximum call stack size exceeded");
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const container = await shown("# Title\n\nSome *text*.");
    expect(container.querySelector(".answer-md")!.textContent).toBe("# Title\n\nSome *text*.");
    expect(container.querySelector("h1, em")).toBeNull();
    vi.mocked(console.error).mockRestore();
  });

  it("shows past the Markdown cap the rest as text, a slice at a time", async () => {
    // One paragraph longer than the cap: all of it is past it.
    const source = "word ".repeat(Math.ceil((MARKDOWN_MAX_CHARS * 1.5) / 5));
    const container = await shown(source);
    expect(screen.getByTestId("markdown-cap")).toHaveTextContent(`Past ${MARKDOWN_MAX_CHARS / 1024} KiB the answer shows as plain text.`);
    const textShown = () => container.querySelectorAll(".md-plain").length;
    const before = textShown();
    fireEvent.click(screen.getByRole("button", { name: /SHOW MORE \(\d+ KiB LEFT\)/ }));
    expect(textShown()).toBeGreaterThan(before);
    expect(container.querySelector(".answer-md")!.textContent!.length).toBeLessThan(source.length);
  });
});

describe("a streaming answer", () => {
  it("parses only its growing last block as it grows", async () => {
    const settled = Array.from({ length: 20 }, (_, at) => `Paragraph ${at} with *emphasis*.\n\n`).join("");
    const view = render(<AnswerMarkdown source={`${settled}The last`} streaming />);
    await waitFor(() => expect(view.container.querySelectorAll("em")).toHaveLength(20));
    vi.mocked(parseBlock).mockClear();
    let last = "The last";
    for (const more of [" one", " grows", " word by word."]) {
      last += more;
      view.rerender(<AnswerMarkdown source={`${settled}${last}`} streaming />);
    }
    expect(vi.mocked(parseBlock).mock.calls.map(([text]) => text)).toEqual(["The last one", "The last one grows", "The last one grows word by word."]);
    // Once it has come, nothing is parsed again.
    view.rerender(<AnswerMarkdown source={`${settled}${last}`} />);
    expect(parseBlock).toHaveBeenCalledTimes(3);
  });

  it("colours a code block only once its closing fence has come, or the answer has", async () => {
    const view = render(<AnswerMarkdown source={"Code:\n\n```ts\nconst a = 1;\n"} streaming />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(view.container.querySelector(".hljs-keyword")).toBeNull();
    view.rerender(<AnswerMarkdown source={"Code:\n\n```ts\nconst a = 1;\n```\n"} streaming />);
    await waitFor(() => expect(view.container.querySelector(".hljs-keyword")).not.toBeNull());

    view.rerender(<AnswerMarkdown source={"Other:\n\n```ts\nlet b = 2;\n"} streaming />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(view.container.querySelector(".hljs-keyword")).toBeNull();
    view.rerender(<AnswerMarkdown source={"Other:\n\n```ts\nlet b = 2;\n"} />);
    await waitFor(() => expect(view.container.querySelector(".hljs-keyword")).not.toBeNull());
  });
});

describe("references between blocks", () => {
  it("makes a link live whose definition is in a later block", async () => {
    const container = await shown("See [the docs][d] and [more].\n\nOther text.\n\n[d]: https://docs.example/a \"Docs\"\n[more]: https://more.example/");
    expect([...container.querySelectorAll("a")].map((link) => [link.getAttribute("href"), link.title])).toEqual([
      ["https://docs.example/a", "https://docs.example/a"],
      ["https://more.example/", "https://more.example/"],
    ]);
  });

  it("numbers footnotes across blocks and links each way within the answer's own column", async () => {
    const source = "First claim[^a].\n\nSecond claim[^b], first again[^a].\n\n[^b]: The second note.\n\n[^a]: The first note.";
    render(
      <>
        <section aria-label="left">
          <AnswerMarkdown source={source} />
        </section>
        <section aria-label="right">
          <AnswerMarkdown source={source} />
        </section>
      </>,
    );
    const right = await screen.findByRole("region", { name: "right" });
    await waitFor(() => expect(within(right).getAllByRole("listitem")).toHaveLength(2));
    const calls = right.querySelectorAll<HTMLAnchorElement>("a[data-footnote-ref]");
    expect([...calls].map((call) => call.textContent)).toEqual(["1", "2", "1"]);
    expect(within(right).getAllByRole("listitem").map((note) => note.textContent)).toEqual(["The first note. ↩", "The second note. ↩"]);
    for (const call of calls) expect(call).not.toHaveAttribute("target");

    fireEvent.click(calls[1]);
    const second = within(right).getAllByRole("listitem")[1];
    expect(second).toHaveFocus();
    expect(right.contains(document.activeElement)).toBe(true);

    fireEvent.click(within(second).getByRole("link", { name: "Back to reference 2" }));
    expect(calls[1]).toHaveFocus();
    // The other column's notes have ids of their own.
    const left = screen.getByRole("region", { name: "left" });
    expect(left.querySelector("li")!.id).not.toBe(right.querySelector("li")!.id);
  });
});
