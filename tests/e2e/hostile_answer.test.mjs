// A hostile answer in the real app: deeply nested Markdown and code blocks that hold the highlighter
// for seconds (100 KB of `_` in TypeScript, 15 KB of `$` in Java) stream into the open compare view.
// The view shows them, the nesting as text; the console stays alive and KILL still cuts the stream.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { clickSelector, clickText, pickOnly, pressKey, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

const OLLAMA = "CH_04 // OLLAMA";
const LAST_HOSTILE_PART = "- - - - - - - -";

// The hostile parts first, then ordinary text that keeps the stream open until KILL.
const ANSWER = [
  "Intro.",
  `\`\`\`typescript\n${"_".repeat(100 * 1024)}\n\`\`\``,
  `\`\`\`java\n${"$".repeat(15 * 1024)}\n\`\`\``,
  ">".repeat(3000),
  `${"*a ".repeat(3000)}x${" a*".repeat(3000)}`,
  "- ".repeat(1500),
  ...Array.from({ length: 8000 }, (_, at) => `Filler paragraph ${at}.`),
].join("\n\n");

const dialogShown = (app) => app.evaluate(() => !!document.querySelector('[role="dialog"] [data-column="ollama"]'));

const column = (app) =>
  app.evaluate(() => {
    const found = document.querySelector('[role="dialog"] [data-column="ollama"]');
    return {
      text: found?.querySelector(".answer-md")?.textContent ?? "",
      state: found?.querySelector('[data-testid="answer-state"]')?.textContent,
      plain: found?.querySelectorAll(".md-plain").length ?? 0,
      java: found?.querySelector('[data-language="java"] code')?.textContent.length ?? 0,
      quotes: found?.querySelectorAll("blockquote").length ?? 0,
      failed: document.querySelectorAll("[data-panel-failed]").length,
    };
  });

describe("a hostile answer streaming into the open compare view", () => {
  let app;
  let ollama;
  let fresh;

  before(async () => {
    ollama = await startModelServer({ name: "ollama", answer: () => ANSWER, deltas: 400, delayMs: 25 });
    fresh = makeHome("ombrix-hostile-");
    app = await startApp({ env: fresh.env });
    await useLocalEndpoints(app, { ollama: ollama.port });
    await waitForStrip(app, OLLAMA, (strip) => strip.status === "LIVE", "LIVE");
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await ollama?.close();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test("shows it as text while it streams, and KILL still cuts it", async () => {
    await pickOnly(app, ["ollama"]);
    await typeTask(app, "nest as deep as you can");
    await clickText(app, "button", "SEND");
    await waitFor(() => app.evaluate(() => document.querySelector("button[title^='Read every answer']")?.disabled === false), {
      what: "COMPARE to be enabled",
    });
    await clickText(app, "button", "COMPARE");
    await waitFor(() => dialogShown(app), { what: "the compare view" });

    const streamed = await waitFor(
      async () => {
        const found = await column(app);
        return found.text.includes(LAST_HOSTILE_PART) && found;
      },
      { what: "the hostile parts in the open view", timeoutMs: 30_000 },
    );
    assert.equal(streamed.state, "WAITING");
    assert.ok(streamed.text.startsWith("Intro."), streamed.text.slice(0, 80));
    assert.ok(streamed.plain >= 4, `plain parts: ${streamed.plain}`);
    assert.equal(streamed.quotes, 0);
    assert.equal(streamed.java, 15 * 1024);
    assert.equal(streamed.failed, 0);
    await app.screenshot("hostile-answer-streaming");

    await pressKey(app, "Escape");
    await waitFor(async () => !(await dialogShown(app)), { what: "the view to close" });
    await clickSelector(app, 'button[aria-label="Kill OLLAMA"]');
    await waitFor(() => ollama.cutStreams.length === 1, { what: "the runtime to see its stream's connection close" });
    await waitForStrip(app, OLLAMA, (strip) => strip.status === "KILLED", "KILLED");

    // What came is kept, and shows again.
    await clickText(app, "button", "COMPARE");
    await waitFor(() => dialogShown(app), { what: "the compare view again" });
    const kept = await waitFor(
      async () => {
        const found = await column(app);
        return found.state === "KILLED" && found.text.includes(LAST_HOSTILE_PART) && found;
      },
      { what: "the killed answer" },
    );
    assert.equal(kept.failed, 0);
    assert.ok(await app.evaluate(() => !!document.querySelector('section[aria-label="Console deck"]')));
  });
});
