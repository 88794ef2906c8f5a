import { describe, expect, it } from "vitest";
import { createGrowingText, showText, unsettle, type GrowingText } from "./growingText";

// Where lines fall needs the page's layout (the end-to-end streaming test checks it); here the settled
// offsets are given, as the observer would leave them.
function makeView(): GrowingText {
  const root = document.createElement("div");
  const cursor = document.createElement("span");
  cursor.textContent = "▍";
  return createGrowingText(root, cursor);
}

const shownText = (view: GrowingText): string => view.root.textContent!.slice(0, -1);
const chunks = (view: GrowingText): Element[] => [...view.root.children].slice(0, -1);

describe("a growing answer kept by hand", () => {
  it("shows the whole text through appends, settled lines and a text that starts over", () => {
    const view = makeView();
    let text = "";
    for (let step = 0; step < 100; step++) {
      text += `word${step} `;
      if (step % 3 === 0) view.settleAt = text.length - 3;
      showText(view, text);
      expect(shownText(view)).toBe(text);
    }
    expect(view.root.lastElementChild).toBe(view.tail);
    expect(view.tail.lastChild).toBe(view.cursor);
    // Settled lines sit in chunks before the tail, a block each.
    expect(chunks(view).length).toBeGreaterThan(1);
    expect(chunks(view).every((chunk) => chunk.children.length <= 16)).toBe(true);

    showText(view, "A new answer");
    expect(shownText(view)).toBe("A new answer");
    expect(view.root.children).toHaveLength(1);
    showText(view, "A new answer, longer");
    expect(shownText(view)).toBe("A new answer, longer");
  });

  it.each([
    ["behind what is already settled", 5, 10],
    ["beyond the text", 40, 0],
    ["at the start", 0, 0],
  ])("ignores a settle point %s", (_, at, settledBefore) => {
    const view = makeView();
    view.settleAt = settledBefore || undefined;
    showText(view, "0123456789abcdefghij");
    const settled = view.settled;
    view.settleAt = at;
    showText(view, "0123456789abcdefghijKLMN");
    expect(view.settled).toBe(settled);
    expect(shownText(view)).toBe("0123456789abcdefghijKLMN");
  });

  it("moves the text before the settle point out of the tail, exactly", () => {
    const view = makeView();
    showText(view, "first line second line thi");
    view.settleAt = "first line ".length;
    showText(view, "first line second line third");
    expect(view.tailText.data).toBe("second line third");
    expect(chunks(view)[0].textContent).toBe("first line ");
    unsettle(view);
    expect(view.root.children).toHaveLength(1);
    expect(view.tailText.data).toBe("first line second line third");
    showText(view, "first line second line third line");
    expect(shownText(view)).toBe("first line second line third line");
  });
});
