// Six answers streaming at once in the real app: the three hosted strips through substitute servers on
// the loopback program's fixed ports (chat completions for GROK and DREAM_M, messages for CLAUDE) and
// the three local runtimes, every strip growing as its text comes, then each complete with its
// first-token time.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { audit } from "./audit.mjs";
import { clickText, pickOnly, readStrip, textOf, typeTask, waitForStrip } from "./console_page.mjs";
import { waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";
import { startSixChannels, STRIPS } from "./six_channels.mjs";

const CURSOR = "▍";
const TASK = "six at once";

describe("six answers streaming at once", () => {
  let app;
  let servers;
  let close;

  before(async () => {
    // Twelve pieces 150 ms apart: long enough that every strip is seen half-written.
    ({ app, servers, close } = await startSixChannels(() => ({ deltas: 12, delayMs: 150 })));
  });

  after(async () => {
    if (close) assert.deepEqual(await close(), { code: 0, signal: null });
  });

  test("every strip grows as its answer comes, then shows it whole with its first-token time", async () => {
    // Every distinct text each strip's answer box shows, in order, as the page draws it.
    await app.evaluate((shorts) => {
      window.__seen = Object.fromEntries(shorts.map((short) => [short, []]));
      const record = () => {
        for (const short of shorts) {
          const text = document.querySelector(`section[aria-label="${short}"] [data-testid="output"]`)?.textContent ?? "";
          const seen = window.__seen[short];
          if (seen.at(-1) !== text) seen.push(text);
        }
      };
      window.__seenObserver = new MutationObserver(record);
      window.__seenObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
    }, Object.values(STRIPS).map(({ short }) => short));

    await pickOnly(app, Object.keys(STRIPS));
    await typeTask(app, TASK);
    await clickText(app, "button", "SEND");

    for (const [name, { short }] of Object.entries(STRIPS)) {
      const done = await waitForStrip(app, short, (found) => found.output === `${name} heard: ${TASK}`, "the whole answer");
      assert.equal(done.tokens, "12", short);
      const figures = await app.evaluate((strip) => document.querySelector(`section[aria-label="${strip}"] [data-testid="stream-figures"]`)?.textContent, short);
      assert.match(figures, /^TTFT \d+ ms.*tok\/s$/, short);
    }
    const seen = await app.evaluate(() => {
      window.__seenObserver.disconnect();
      return window.__seen;
    });
    for (const [name, { short }] of Object.entries(STRIPS)) {
      const whole = `${name} heard: ${TASK}`;
      const partial = seen[short].filter((text) => text.endsWith(CURSOR) && text.length > 1).map((text) => text.slice(0, -1));
      // Several stages of the answer were on screen before it was whole, each longer than the last and
      // each the start of the whole (the last piece shows with the cursor until the stream's end event).
      assert.ok(partial.filter((text) => text !== whole).length >= 3, `${short} was seen at ${JSON.stringify(seen[short])}`);
      for (const [at, text] of partial.entries()) {
        assert.ok(whole.startsWith(text), `${short}: ${JSON.stringify(text)}`);
        if (at > 0) assert.ok(text.length > partial[at - 1].length, `${short} went back: ${JSON.stringify(partial)}`);
      }
    }
    // Each server was asked for a stream in its own dialect.
    for (const name of Object.keys(STRIPS)) {
      const chat = servers[name].requests.find((request) => /\/(api\/chat|v1\/chat\/completions|v1\/messages)$/.test(request.url));
      assert.equal(chat?.body.stream, true, name);
      assert.equal(chat.url, { claude: "/v1/messages", ollama: "/api/chat" }[name] ?? "/v1/chat/completions", name);
    }
    assert.equal((await readStrip(app, STRIPS.claude.short)).status, "LIVE");
  });

  test("a refused key and a runtime that is down look failed, name their next step, and RETRY answers once they are back", async () => {
    const again = "and once more";
    const stripOf = (name) => `section[aria-label="${STRIPS[name].short}"]`;
    const health = (name) => app.evaluate((selector) => document.querySelector(selector)?.dataset.health, stripOf(name));
    servers.claude.refuse(401);
    const vllmPort = servers.vllm.port;
    await servers.vllm.close();

    await typeTask(app, again);
    await clickText(app, "button", "SEND");
    for (const name of ["grok", "dream", "ollama", "lmstudio"]) {
      await waitForStrip(app, STRIPS[name].short, (found) => found.output === `${name} heard: ${again}`, "the answer");
    }
    for (const name of ["claude", "vllm"]) {
      await waitForStrip(app, STRIPS[name].short, (found) => found.output?.startsWith("[error] ") && found.status?.includes("FAILED"), "the failure");
      assert.equal(await health(name), "failed", name);
    }
    assert.equal(await textOf(app, `${stripOf("claude")} [data-testid="next-step"]`), "The provider refused the key: check it, or replace it.");
    assert.match(await textOf(app, `${stripOf("vllm")} [data-testid="next-step"]`), new RegExp(`^Start .* on port ${vllmPort}, or DETECT LOCAL RUNTIMES\\.$`));
    await app.screenshot("six-channels-two-failed");
    assert.deepEqual(await audit(app), [], "two failed strips with their next steps");

    // Both come back: RETRY on CLAUDE's strip, and on VLLM's column of the compare view.
    servers.claude.refuse(undefined);
    servers.vllm = await startModelServer({ name: "vllm", port: vllmPort });
    await clickText(app, `${stripOf("claude")} button`, "RETRY");
    await waitForStrip(app, STRIPS.claude.short, (found) => found.output === `claude heard: ${again}`, "the answer after RETRY");
    assert.notEqual(await health("claude"), "failed");

    await clickText(app, "button", "COMPARE");
    await waitFor(() => app.evaluate(() => !!document.querySelector('[role="dialog"] [data-column="vllm"]')), { what: "the compare view" });
    await clickText(app, '[role="dialog"] [data-column="vllm"] button', "RETRY");
    await waitFor(
      () => app.evaluate(() => document.querySelector('[role="dialog"] [data-column="vllm"] .answer-md')?.textContent.includes("vllm heard")),
      { what: "VLLM's column to show its answer after RETRY" },
    );
    await app.screenshot("six-channels-retried");
    await waitForStrip(app, STRIPS.vllm.short, (found) => found.output === `vllm heard: ${again}`, "the answer after RETRY");
    assert.equal(servers.claude.requests.filter((request) => request.url === "/v1/messages").length, 3, "one send, one refusal, one retry");
  });
});
