// Streaming through the page bridge of the real app: the events of two calls running at once reach
// the page keyed by their own call, before their answers; a fast stream's events come in batches; and
// a call the page cancels by its id ends with "Cancelled" while the server sees its connection closed.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";

// Runs in the page: starts each call with an event listener, and gives back per call its id, its
// events in order (each noted before or after the answer), and the answer.
function streamInPage(calls) {
  return Promise.all(
    calls.map(async ({ command, args }) => {
      const events = [];
      let answered = false;
      const pending = window.__ombrixBridge.invoke(command, JSON.stringify(args), (event) => {
        events.push({ event, afterAnswer: answered });
      });
      const answer = JSON.parse(await pending);
      answered = true;
      return { callId: pending.callId, events, answer };
    }),
  );
}

describe("streaming through the page bridge", () => {
  let app;
  let ollama;
  let vllm;

  before(async () => {
    ollama = await startModelServer({ name: "ollama", deltas: 6, delayMs: 20 });
    vllm = await startModelServer({ name: "vllm", deltas: 4, delayMs: 30 });
    app = await startApp();
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await ollama?.close();
    await vllm?.close();
  });

  test("each call's events reach the page under its own call, in order, before its answer", async () => {
    const results = await app.evaluate(streamInPage, [
      { command: "dispatch_local_stream", args: { channel: "ollama", port: ollama.port, model: "m", prompt: "first ✓" } },
      { command: "dispatch_local_stream", args: { channel: "vllm", port: vllm.port, model: "m", prompt: "second" } },
    ]);
    assert.notEqual(results[0].callId, results[1].callId);
    for (const [result, text, pieces] of [
      [results[0], "ollama heard: first ✓", 6],
      [results[1], "vllm heard: second", 4],
    ]) {
      assert.equal(result.answer.ok?.text, text, JSON.stringify(result.answer));
      const events = result.events.map(({ event }) => event);
      assert.ok(result.events.every(({ afterAnswer }) => !afterAnswer), "an event came after the answer");
      assert.equal(events[0].type, "firstToken");
      const deltas = events.filter((event) => event.type === "delta");
      assert.equal(deltas.length, pieces);
      assert.equal(deltas.map((event) => event.text).join(""), text);
      assert.deepEqual(events.at(-1), { type: "usage", promptTokens: 7, completionTokens: 5, totalTokens: 12 });
    }
  });

  test("a fast stream's events reach the page in batches, whole and in order, its first event alone", async () => {
    ollama.setStream({ deltas: 120, delayMs: 1 });
    const { batches, answer } = await app.evaluate(async (port) => {
      // Events handed over together reach the listener in one task, before its microtasks run.
      const batches = [];
      let open = false;
      const pending = window.__ombrixBridge.invoke(
        "dispatch_local_stream",
        JSON.stringify({ channel: "ollama", port, model: "m", prompt: "count quickly" }),
        (event) => {
          if (!open) {
            open = true;
            batches.push([]);
            queueMicrotask(() => (open = false));
          }
          batches.at(-1).push(event);
        },
      );
      return { batches, answer: JSON.parse(await pending) };
    }, ollama.port);
    const events = batches.flat();
    assert.equal(answer.ok?.text, "ollama heard: count quickly");
    assert.deepEqual(batches[0], [events[0]]);
    assert.equal(events[0].type, "firstToken");
    assert.equal(events.filter((event) => event.type === "delta").map((event) => event.text).join(""), answer.ok.text);
    assert.ok(batches.length < events.length / 2, `${events.length} events came in ${batches.length} batches`);
    ollama.setStream({ deltas: 6, delayMs: 20 });
  });

  test("the page cancels its own call by its id, and the server sees the connection close", async () => {
    ollama.setStream({ deltas: 200, delayMs: 100 });
    const outcome = await app.evaluate(async (port) => {
      let firstEvent;
      const started = new Promise((done) => (firstEvent = done));
      const pending = window.__ombrixBridge.invoke(
        "dispatch_local_stream",
        JSON.stringify({ channel: "ollama", port, model: "m", prompt: "a long answer" }),
        (event) => event.type === "delta" && firstEvent(),
      );
      await started;
      const cancelled = JSON.parse(await window.__ombrixBridge.invoke("cancel_call", JSON.stringify({ id: pending.callId })));
      return { cancelled, answer: JSON.parse(await pending) };
    }, ollama.port);
    assert.deepEqual(outcome, { cancelled: { ok: null }, answer: { error: "Cancelled" } });
    await waitFor(() => ollama.cutStreams.length === 1, { what: "the server to see the stream's connection close" });
  });
});
