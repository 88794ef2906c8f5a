import { describe, expect, it } from "vitest";
import { ariaShortcut, isTextField, matchShortcut, shortcutText } from "./shortcuts";
import { lastCodeBlock } from "./answerCopy";

interface Press {
  key: string;
  code?: string;
  ctrl?: boolean;
  meta?: boolean;
  alt?: boolean;
  shift?: boolean;
}

function press({ key, code = "", ctrl = false, meta = false, alt = false, shift = false }: Press, target: EventTarget = document.body) {
  return { key, code, ctrlKey: ctrl, metaKey: meta, altKey: alt, shiftKey: shift, target };
}

describe("matchShortcut", () => {
  it.each<[string, Press, string | undefined, number?]>([
    ["/ focuses the task", { key: "/", code: "Slash" }, "focus-task"],
    ["Ctrl+L focuses the task", { key: "l", ctrl: true }, "focus-task"],
    ["Alt+1 toggles the first channel", { key: "1", code: "Digit1", alt: true }, "toggle-channel", 0],
    ["Alt+6 toggles the sixth", { key: "6", code: "Digit6", alt: true }, "toggle-channel", 5],
    ["Alt+7 is no channel", { key: "7", code: "Digit7", alt: true }, undefined],
    ["Ctrl+Shift+C compares", { key: "C", ctrl: true, shift: true }, "compare"],
    ["Ctrl+C stays copy", { key: "c", ctrl: true }, undefined],
    ["Ctrl+Shift+A copies the answer", { key: "A", ctrl: true, shift: true }, "copy-answer"],
    ["Ctrl+A stays select-all", { key: "a", ctrl: true }, undefined],
    ["Ctrl+Shift+K copies the code", { key: "K", ctrl: true, shift: true }, "copy-code"],
    ["Ctrl+Shift+R retries", { key: "R", ctrl: true, shift: true }, "retry-failed"],
    ["Ctrl+1 goes to DASH", { key: "1", ctrl: true }, "page-dashboard"],
    ["Ctrl+2 goes to TELEM", { key: "2", ctrl: true }, "page-telemetry"],
    ["Ctrl+3 goes to HIST", { key: "3", ctrl: true }, "page-history"],
    ["Ctrl+4 goes to PROFILE", { key: "4", ctrl: true }, "page-profile"],
    ["Ctrl+F searches history", { key: "f", ctrl: true }, "search-history"],
    ["Ctrl+Shift+M minimizes", { key: "M", ctrl: true, shift: true }, "minimize"],
    ["? opens the sheet", { key: "?", shift: true }, "sheet"],
    ["Ctrl+/ opens the sheet", { key: "/", ctrl: true }, "sheet"],
    ["Ctrl+Enter is the task field's own", { key: "Enter", ctrl: true }, undefined],
    ["a plain letter is nothing", { key: "k" }, undefined],
    ["⌘L is not Ctrl+L elsewhere", { key: "l", meta: true }, undefined],
    ["Ctrl+Alt+1 is neither", { key: "1", code: "Digit1", ctrl: true, alt: true }, undefined],
  ])("%s", (_, key, id, index) => {
    const match = matchShortcut(press(key), "other");
    expect(match?.id).toBe(id);
    if (index !== undefined) expect(match?.index).toBe(index);
  });

  it.each<[string, Press, string | undefined]>([
    ["⌘L focuses the task", { key: "l", meta: true }, "focus-task"],
    ["Ctrl+L does not", { key: "l", ctrl: true }, undefined],
    ["⌥1 types ¡ yet toggles channel 1", { key: "¡", code: "Digit1", alt: true }, "toggle-channel"],
    ["⌘⇧C compares", { key: "c", meta: true, shift: true }, "compare"],
  ])("on macOS: %s", (_, key, id) => {
    expect(matchShortcut(press(key), "mac")?.id).toBe(id);
  });

  it("leaves plain keys to text fields, and acts on modifier chords inside them", () => {
    const fields = [document.createElement("textarea"), document.createElement("input")];
    const editable = document.createElement("div");
    editable.contentEditable = "true";
    // jsdom has no isContentEditable of its own.
    Object.defineProperty(editable, "isContentEditable", { value: true });
    const checkbox = Object.assign(document.createElement("input"), { type: "checkbox" });
    for (const field of [...fields, editable]) {
      expect(isTextField(field)).toBe(true);
      expect(matchShortcut(press({ key: "/" }, field), "other")).toBeUndefined();
      expect(matchShortcut(press({ key: "?", shift: true }, field), "other")).toBeUndefined();
      expect(matchShortcut(press({ key: "l", ctrl: true }, field), "other")?.id).toBe("focus-task");
      expect(matchShortcut(press({ key: "2", code: "Digit2", alt: true }, field), "other")).toEqual({ id: "toggle-channel", index: 1 });
    }
    expect(matchShortcut(press({ key: "/" }, checkbox), "other")?.id).toBe("focus-task");
  });

  it("spells the keys for people and for aria-keyshortcuts by platform", () => {
    expect(shortcutText("focus-task", "other")).toBe("/ or Ctrl+L");
    expect(shortcutText("focus-task", "mac")).toBe("/ or ⌘L");
    expect(shortcutText("compare", "mac")).toBe("⌘⇧C");
    expect(shortcutText("send", "mac")).toBe("⌘↵");
    expect(shortcutText("toggle-channel", "other")).toBe("Alt+1…6");
    expect(ariaShortcut("compare", "other")).toBe("Control+Shift+C");
    expect(ariaShortcut("focus-task", "mac")).toBe("/ Meta+L");
    expect(ariaShortcut("send", "other")).toBe("Control+Enter");
  });
});

describe("lastCodeBlock", () => {
  it.each<[string, string, string | undefined]>([
    ["none", "just words", undefined],
    ["the last of two", "```js\nfirst()\n```\ntext\n~~~\nsecond()\nmore\n~~~\n", "second()\nmore"],
    ["an unclosed fence is not a block", "```\ndone\n```\n```\nhalf", "done"],
    ["a shorter closing run stays inside", "````\n```\ninner\n````", "```\ninner"],
    ["a ~~~ line does not close ```", "```\na\n~~~\nb\n```", "a\n~~~\nb"],
    ["an inline ``` run is not a fence", "``` not `a` fence\ntext", undefined],
    ["CRLF lines", "```\r\nx = 1\r\n```", "x = 1"],
    ["an empty block", "```\n```", ""],
  ])("%s", (_, markdown, expected) => {
    expect(lastCodeBlock(markdown)).toBe(expected);
  });
});
