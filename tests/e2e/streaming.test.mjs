// Answers streaming into the console's strips in the real app: text that grows before the answer is
// complete, KILL closing the runtime's connection mid-stream, a low cap cutting a long answer, and the
// whole-answer path when STREAM ANSWERS is off.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { clickSelector, clickText, pickOnly, readStrip, setInputValue, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const OLLAMA = "CH_04 // OLLAMA";
const LMSTUDIO = "CH_05 // LMSTUDIO";
const VLLM = "CH_06 // VLLM";
// Every strip's answer box while it streams ends with this cursor.
const CURSOR = "▍";

async function send(app, text) {
  await typeTask(app, text);
  await clickText(app, "button", "SEND");
}

const lastChat = (server) => server.requests.filter((request) => /\/(api\/chat|v1\/chat\/completions)$/.test(request.url)).at(-1);

describe("answers streaming into the console", () => {
  let app;
  let ollama;
  let lmstudio;
  let vllm;
  let fresh;

  before(async () => {
    ollama = await startModelServer({ name: "ollama", deltas: 10, delayMs: 150 });
    lmstudio = await startModelServer({ name: "lmstudio", deltas: 10, delayMs: 150 });
    // A runaway answer: two thousand pieces, far past a 1k-token cap.
    vllm = await startModelServer({ name: "vllm", answer: () => "tok ".repeat(2000), deltas: 2000, delayMs: 1, completionTokens: 2000 });
    // A home of its own: the switch's stored choice must not leak into, or come from, another run.
    fresh = makeHome("ombrix-streaming-");
    app = await startApp({ env: fresh.env });
    await useLocalEndpoints(app, { ollama: ollama.port, lmstudio: lmstudio.port, vllm: vllm.port });
    for (const strip of [OLLAMA, LMSTUDIO, VLLM]) await waitForStrip(app, strip, (found) => found.status === "LIVE", "LIVE");
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await ollama?.close();
    await lmstudio?.close();
    await vllm?.close();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test("two local runtimes' answers grow on their strips before they are complete", async () => {
    await pickOnly(app, ["ollama", "lmstudio"]);
    await send(app, "count slowly");
    for (const [strip, whole] of [
      [OLLAMA, "ollama heard: count slowly"],
      [LMSTUDIO, "lmstudio heard: count slowly"],
    ]) {
      const partial = await waitForStrip(app, strip, (found) => found.output?.endsWith(CURSOR) && found.output.length > 1, "text so far");
      assert.ok(whole.startsWith(partial.output.slice(0, -1)) && partial.output.slice(0, -1) !== whole, partial.output);
    }
    // Drawn in software (the test display has no GPU), nothing turns for as long as answers stream in:
    // the growing text shows the work.
    const turning = await app.evaluate(() =>
      document
        .getAnimations()
        .filter((animation) => animation.playState === "running" && animation.effect?.getComputedTiming().iterations === Infinity)
        .map((animation) => `${animation.animationName} on ${animation.effect?.target?.getAttribute("class")}`),
    );
    assert.deepEqual(turning, []);
    for (const [strip, whole] of [
      [OLLAMA, "ollama heard: count slowly"],
      [LMSTUDIO, "lmstudio heard: count slowly"],
    ]) {
      const done = await waitForStrip(app, strip, (found) => found.output === whole, "the whole answer");
      assert.equal(done.tokens, "12");
      const figures = await app.evaluate((name) => document.querySelector(`section[aria-label="${name}"] [data-testid="stream-figures"]`)?.textContent, strip);
      assert.match(figures, /^TTFT \d+ ms.*tok\/s$/);
    }
    assert.equal(lastChat(ollama).body.stream, true);
    assert.equal(lastChat(lmstudio).body.stream, true);
  });

  test("a long answer's newest lines stay in view as it streams, until the person scrolls up to read", async () => {
    ollama.setStream({ deltas: 150, delayMs: 30 });
    await pickOnly(app, ["ollama"]);
    await send(app, Array.from({ length: 60 }, (_, at) => `word${at}`).join(" "));
    const box = (name) =>
      app.evaluate((strip) => {
        const output = document.querySelector(`section[aria-label="${strip}"] [data-testid="output"]`);
        return { top: output.scrollTop, end: output.scrollHeight - output.clientHeight, streaming: output.textContent.endsWith("▍") };
      }, name);
    await waitFor(async () => (await box(OLLAMA)).end > 40, { what: "the answer to outgrow its box" });
    const following = await box(OLLAMA);
    assert.ok(following.streaming && following.end - following.top <= 2, JSON.stringify(following));

    await app.evaluate((strip) => {
      document.querySelector(`section[aria-label="${strip}"] [data-testid="output"]`).scrollTop = 0;
    }, OLLAMA);
    const grownFrom = (await box(OLLAMA)).end;
    await waitFor(async () => (await box(OLLAMA)).end > grownFrom + 20, { what: "more lines to come" });
    const reading = await box(OLLAMA);
    assert.ok(reading.streaming && reading.top === 0, JSON.stringify(reading));
    await waitForStrip(app, OLLAMA, (found) => !found.output.endsWith(CURSOR), "the whole answer");
    ollama.setStream({ deltas: 10, delayMs: 150 });
  });

  test("a streaming answer wraps line for line as the same text does as one paragraph", async () => {
    // Words of every length, a run of spaces and a word too long for a line, so lines break every way.
    const words = Array.from({ length: 70 }, (_, at) => "abcdefghijklmnopqrstuvwxyz".slice(0, 1 + ((at * 7) % 13)));
    words.splice(30, 0, "x".repeat(60), "  spaced");
    ollama.setStream({ deltas: 200, delayMs: 15 });
    await pickOnly(app, ["ollama"]);
    await send(app, words.join(" "));
    // The box as shown, and the same text with its cursor laid out as one paragraph of the same width
    // beside it: the same height and the cursor at the same place mean the same lines.
    const compare = () =>
      app.evaluate((strip) => {
        const shown = document.querySelector(`section[aria-label="${strip}"] [data-testid="output"] [aria-busy="true"]`);
        if (!shown) return undefined;
        const probe = document.createElement("p");
        probe.className = shown.className;
        probe.style.cssText = `position:absolute;visibility:hidden;width:${shown.clientWidth}px`;
        probe.textContent = shown.textContent;
        shown.parentElement.append(probe);
        const cursorAt = (element) => {
          const range = document.createRange();
          const last = [...element.querySelectorAll("*"), element].flatMap((node) => [...node.childNodes]).filter((node) => node.nodeType === 3).at(-1);
          range.setStart(last, last.length - 1);
          range.setEnd(last, last.length);
          const box = range.getBoundingClientRect();
          const origin = element.getBoundingClientRect();
          return `${Math.round(box.left - origin.left)},${Math.round(box.top - origin.top)}`;
        };
        const result = {
          settled: shown.childElementCount > 1,
          shown: `${shown.scrollHeight} ${cursorAt(shown)}`,
          paragraph: `${probe.scrollHeight} ${cursorAt(probe)}`,
        };
        probe.remove();
        return result;
      }, OLLAMA);
    await waitForStrip(app, OLLAMA, (found) => found.output?.endsWith(CURSOR), "text so far");
    const seen = [];
    for (let found = await compare(); found !== undefined; found = await compare()) {
      if (found.settled) seen.push(found);
    }
    assert.ok(seen.length >= 3, `lines settled while the answer streamed ${seen.length} times`);
    for (const found of seen) assert.equal(found.shown, found.paragraph);
    await waitForStrip(app, OLLAMA, (found) => !found.output.endsWith(CURSOR), "the whole answer");
    ollama.setStream({ deltas: 10, delayMs: 150 });
  });

  test("KILL mid-stream closes the runtime's connection and the strip keeps what came", async () => {
    ollama.setStream({ deltas: 26, delayMs: 200 });
    await pickOnly(app, ["ollama"]);
    await send(app, "take your time");
    await waitForStrip(app, OLLAMA, (found) => found.output?.endsWith(CURSOR) && found.output.length > 2, "text so far");
    await clickSelector(app, 'button[aria-label="Kill OLLAMA"]');
    await waitFor(() => ollama.cutStreams.length === 1, { what: "the runtime to see its stream's connection close" });
    const killed = await waitForStrip(app, OLLAMA, (found) => found.status === "KILLED" && !found.output.endsWith(CURSOR), "KILLED");
    assert.ok("ollama heard: take your time".startsWith(killed.output) && killed.output !== "ollama heard: take your time", killed.output);
    await clickSelector(app, 'button[aria-label="Revive OLLAMA"]');
  });

  test("a low cap cuts a runaway answer mid-stream and the strip says where", async () => {
    await setInputValue(app, 'input[aria-label="VLLM cap"]', 1); // 1k tokens
    await pickOnly(app, ["vllm"]);
    await send(app, "never stop");
    const cut = await waitForStrip(app, VLLM, (found) => found.status === "FUSE TRIPPED" && found.output?.includes("Cut by"), "the cut");
    assert.ok(cut.output.endsWith("Cut by CH_06's cap (1.0k tokens)"), cut.output);
    // A channel's own cap is no global stop-loss.
    assert.equal(await app.evaluate(() => document.body.textContent.includes("STOP-LOSS TRIPWIRE")), false);
    assert.equal(cut.tokens, "1,000");
    await waitFor(() => vllm.cutStreams.length === 1, { what: "the runtime to see its stream's connection close" });
  });

  test("with STREAM ANSWERS off the whole-answer request still works", async () => {
    await clickSelector(app, 'button[role="switch"][aria-label="STREAM ANSWERS"]');
    assert.equal(await app.evaluate(() => localStorage.getItem("ombrix.stream-answers")), "false");
    await pickOnly(app, ["lmstudio"]);
    await send(app, "all at once");
    const done = await waitForStrip(app, LMSTUDIO, (found) => found.output === "lmstudio heard: all at once", "the whole answer");
    assert.equal(done.tokens, "24");
    assert.notEqual(lastChat(lmstudio).body.stream, true);
    assert.equal((await readStrip(app, LMSTUDIO)).status, "LIVE");
  });
});
