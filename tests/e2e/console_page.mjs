// What a user does on the console page, over the DevTools protocol: find things by their text,
// click them, type, and read a strip.
import assert from "node:assert/strict";

import { waitFor } from "./harness.mjs";

// Centre of the first element matching `selector` whose trimmed text is `text` (or contains it),
// scrolled into view first.
export async function centreOfText(app, selector, text, { exact = true } = {}) {
  const centre = await app.evaluate(
    (query, wanted, whole) => {
      const element = [...document.querySelectorAll(query)].find((candidate) => {
        const own = candidate.textContent.trim();
        return whole ? own === wanted : own.includes(wanted);
      });
      element?.scrollIntoView({ block: "center", inline: "center" });
      const box = element?.getBoundingClientRect();
      return box && { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    },
    selector,
    text,
    exact,
  );
  if (!centre) throw new Error(`no ${selector} reads ${JSON.stringify(text)}`);
  return centre;
}

export async function clickText(app, selector, text, options) {
  const { x, y } = await centreOfText(app, selector, text, options);
  await app.click(x, y);
}

export async function clickSelector(app, selector) {
  const { x, y } = await app.centreOf(selector);
  await app.click(x, y);
}

// The composer's chip of each channel, by the name the tests use for it.
export const CHIP_LABELS = {
  grok: "GROK",
  claude: "CLAUDE",
  dream: "DREAM_M",
  ollama: "OLLAMA",
  lmstudio: "LM STUDIO",
  vllm: "VLLM",
};

// Presses the composer's channel chips so that exactly the channels named in `wanted` are chosen,
// whatever the selection was (a chip that cannot be pressed, for a channel that is held, is left alone).
export async function pickOnly(app, wanted) {
  for (const [name, label] of Object.entries(CHIP_LABELS)) {
    const pressed = await app.evaluate(
      (text) => [...document.querySelectorAll("button[aria-pressed]")].find((found) => found.textContent.trim() === text)?.getAttribute("aria-pressed"),
      label,
    );
    if (pressed === undefined || pressed === null) continue;
    if ((pressed === "true") !== wanted.includes(name)) await clickText(app, "button[aria-pressed]", label);
  }
}

// Types into the task box as the keyboard would.
export async function typeTask(app, text) {
  await clickSelector(app, 'textarea[aria-label="Task"]');
  await app.session.send("Input.insertText", { text });
}

// A strip's status line, output and token count, by its heading (for example "CH_04 // OLLAMA").
export function readStrip(app, short) {
  return app.evaluate((name) => {
    const strip = document.querySelector(`section[aria-label="${name}"]`);
    if (!strip) return null;
    const text = (id) => strip.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
    return { status: text("status"), output: text("output"), tokens: text("tokens") };
  }, short);
}

export function waitForStrip(app, short, predicate, what) {
  return waitFor(
    async () => {
      const strip = await readStrip(app, short);
      return strip && predicate(strip) && strip;
    },
    { what: `${short}: ${what}`, timeoutMs: 15_000 },
  );
}

// Sets an input's value as a drag of a range's thumb or an edit would, through the page's own event path.
export function setInputValue(app, selector, value) {
  return app.evaluate(
    (query, next) => {
      const input = document.querySelector(query);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, String(next));
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    selector,
    value,
  );
}

// Points the local channels at substitute runtimes and reloads, so the first detection pass finds them.
// The value goes where the page itself keeps it: local storage and the core's settings file, whose copy
// the page puts back into local storage at every load.
export async function useLocalEndpoints(app, endpoints) {
  const value = JSON.stringify(endpoints);
  assert.deepEqual(await app.invoke("write_setting", { key: "ombrix.local-endpoints", value }), { ok: null });
  await app.evaluate((text) => localStorage.setItem("ombrix.local-endpoints", text), value);
  await app.evaluate(() => location.reload());
  await waitFor(() => app.evaluate(() => document.readyState === "complete" && !!document.querySelector('section[aria-label="Console deck"]')), {
    what: "the dashboard after the reload",
  });
}

// Focuses the field matching `selector` with a click and types `text` into it as the keyboard would.
export async function typeInto(app, selector, text) {
  await waitFor(() => app.evaluate((query) => !!document.querySelector(query), selector), { what: selector });
  await clickSelector(app, selector);
  await app.session.send("Input.insertText", { text });
}

const NAMED_KEYS = {
  Enter: { code: "Enter", keyCode: 13, text: "\r" },
  Backspace: { code: "Backspace", keyCode: 8 },
  Escape: { code: "Escape", keyCode: 27 },
  Tab: { code: "Tab", keyCode: 9 },
  ArrowLeft: { code: "ArrowLeft", keyCode: 37 },
  ArrowRight: { code: "ArrowRight", keyCode: 39 },
};

// Presses one key in whatever has the focus: a letter types itself; Enter, Backspace, Escape, Tab and the
// side arrows act as on a keyboard.
export async function pressKey(app, key) {
  const known = NAMED_KEYS[key] ?? { code: `Key${key.toUpperCase()}`, keyCode: key.toUpperCase().charCodeAt(0), text: key };
  const common = { key, code: known.code, windowsVirtualKeyCode: known.keyCode };
  await app.session.send("Input.dispatchKeyEvent", { type: "keyDown", ...common, text: known.text });
  await app.session.send("Input.dispatchKeyEvent", { type: "keyUp", ...common });
}

// Presses `key` with modifiers held, as the keyboard would: `chord` names them ({ ctrl, shift, alt }).
// A letter or digit key types nothing while Ctrl or Alt is held.
export async function pressChord(app, key, { ctrl = false, shift = false, alt = false } = {}) {
  const named = NAMED_KEYS[key];
  const code = named?.code ?? (/^[0-9]$/.test(key) ? `Digit${key}` : `Key${key.toUpperCase()}`);
  const keyCode = named?.keyCode ?? key.toUpperCase().charCodeAt(0);
  const modifiers = (alt ? 1 : 0) | (ctrl ? 2 : 0) | (shift ? 8 : 0);
  const common = { key, code, windowsVirtualKeyCode: keyCode, modifiers };
  await app.session.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...common });
  await app.session.send("Input.dispatchKeyEvent", { type: "keyUp", ...common });
}

// The trimmed text of the first element matching `selector`, or null.
export function textOf(app, selector) {
  return app.evaluate((query) => document.querySelector(query)?.textContent.trim() ?? null, selector);
}

// Signs in through the header's LOG IN button and the sign-in dialog. An e-mail this device does not
// know yet is created when the dialog asks, with the password confirmed.
export async function signIn(app, email, password) {
  await clickText(app, "button", "LOG IN");
  await typeInto(app, '[aria-label="Sign In"] input[type="email"]', email);
  await typeInto(app, '[aria-label="Sign In"] input[type="password"]', password);
  await clickText(app, '[aria-label="Sign In"] button', "SIGN IN");
  const outcome = await waitFor(
    () =>
      app.evaluate(() => {
        const dialog = document.querySelector('[aria-label="Sign In"]');
        if (!dialog) return "signed in";
        return dialog.querySelectorAll('input[type="password"]').length === 2 ? "asks to create" : null;
      }),
    { what: "the sign-in dialog to close or ask" },
  );
  if (outcome === "asks to create") {
    // The dialog has put the focus in its confirmation field.
    await app.session.send("Input.insertText", { text: password });
    await clickText(app, '[aria-label="Sign In"] button', "CREATE ACCOUNT");
    await waitFor(() => app.evaluate(() => !document.querySelector('[aria-label="Sign In"]')), { what: "the sign-in dialog to close" });
  }
  // The frame hears of the session after the dialog closes.
  await waitFor(() => app.evaluate(() => [...document.querySelectorAll("nav button")].some((button) => button.textContent.includes("PROFILE"))), {
    what: "the signed-in frame",
  });
}
