// A substitute model server on loopback. It speaks the dialects the console's channels use: Ollama
// (/api/tags, /api/chat, /api/generate), the OpenAI-compatible one (/v1/models, /v1/chat/completions)
// and the messages one (/v1/messages). Answers echo the prompt (or say what `answer` makes of it) and
// report fixed token counts; a plain request is answered at once. A request with "stream": true gets
// the same text as a stream in the dialect's own form (server-sent events, or one JSON object per line
// for Ollama): `deltas` pieces, each written `delayMs` after the one before.
import { createServer } from "node:http";

import { listenError } from "./ports.mjs";

// Wall-clock milliseconds with the monotonic clock's resolution; a page's own
// `performance.timeOrigin + performance.now()` counts from the same epoch.
const epochNow = () => performance.timeOrigin + performance.now();

function readJson(request) {
  return new Promise((done) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      try {
        done(JSON.parse(body || "{}"));
      } catch {
        done({});
      }
    });
  });
}

function lastUserText(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  return String(messages.at(-1)?.content ?? "");
}

// The text in `count` pieces of about the same length, never splitting a character.
function splitText(text, count) {
  const characters = Array.from(text);
  const size = Math.max(1, Math.ceil(characters.length / Math.max(1, count)));
  const parts = [];
  for (let at = 0; at < characters.length; at += size) parts.push(characters.slice(at, at + size).join(""));
  return parts;
}

// `port` 0 takes any free port; a fixed one (a runtime's well-known port) must be free.
export async function startModelServer({
  name,
  models = ["tiny-model"],
  promptTokens = 7,
  completionTokens = 5,
  port = 0,
  answer = (prompt) => `${name} heard: ${prompt}`,
  deltas = 4,
  delayMs = 0,
} = {}) {
  const requests = [];
  // Streams the client closed before their end, with the time the server saw it (performance.now(),
  // and `epochMs`).
  const cutStreams = [];
  // Every stream, with the epoch times its first piece of the body was written and it ended whole.
  const streams = [];
  const stream = async (request, response, { contentType, pieces }) => {
    response.setHeader("content-type", contentType);
    response.flushHeaders();
    const record = { url: request.url, firstByteAt: undefined, endedAt: undefined };
    streams.push(record);
    let cut = false;
    response.on("close", () => {
      if (!response.writableFinished) {
        cut = true;
        cutStreams.push({ url: request.url, at: performance.now(), epochMs: epochNow() });
      }
    });
    for (const piece of pieces) {
      if (delayMs > 0) await new Promise((done) => setTimeout(done, delayMs));
      if (cut) return;
      record.firstByteAt ??= epochNow();
      response.write(piece);
    }
    response.end(() => (record.endedAt = epochNow()));
  };
  // While set, every request for an answer is refused with this status, as a provider refuses a key.
  let refusal;
  const server = createServer(async (request, response) => {
    const body = request.method === "POST" ? await readJson(request) : {};
    requests.push({ method: request.method, url: request.url, body });
    const reply = (value) => {
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify(value));
    };
    if (refusal !== undefined && request.method === "POST") {
      response.statusCode = refusal;
      return reply({ error: { message: `refused with ${refusal}` } });
    }
    const text = answer(lastUserText(body));
    if (body.stream === true) {
      const parts = splitText(text, deltas);
      const usage = { prompt_tokens: promptTokens, completion_tokens: completionTokens };
      const sse = (value) => `data: ${JSON.stringify(value)}\n\n`;
      switch (`${request.method} ${request.url}`) {
        case "POST /api/chat":
          return stream(request, response, {
            contentType: "application/x-ndjson",
            pieces: [
              ...parts.map((part) => `${JSON.stringify({ model: body.model, message: { role: "assistant", content: part }, done: false })}\n`),
              `${JSON.stringify({ model: body.model, message: { role: "assistant", content: "" }, done: true, prompt_eval_count: promptTokens, eval_count: completionTokens })}\n`,
            ],
          });
        case "POST /v1/chat/completions":
          return stream(request, response, {
            contentType: "text/event-stream",
            pieces: [
              ...parts.map((part) => sse({ object: "chat.completion.chunk", choices: [{ index: 0, delta: { content: part } }] })),
              ...(body.stream_options?.include_usage ? [sse({ object: "chat.completion.chunk", choices: [], usage })] : []),
              "data: [DONE]\n\n",
            ],
          });
        case "POST /v1/messages":
          return stream(request, response, {
            contentType: "text/event-stream",
            pieces: [
              `event: message_start\n${sse({ type: "message_start", message: { usage: { input_tokens: promptTokens, output_tokens: 1 } } })}`,
              ...parts.map((part) => `event: content_block_delta\n${sse({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: part } })}`),
              `event: message_delta\n${sse({ type: "message_delta", usage: { output_tokens: completionTokens } })}`,
              `event: message_stop\n${sse({ type: "message_stop" })}`,
            ],
          });
        default:
          break;
      }
    }
    switch (`${request.method} ${request.url}`) {
      case "GET /api/tags":
        return reply({ models: models.map((model) => ({ name: model })) });
      case "GET /v1/models":
        return reply({ object: "list", data: models.map((model) => ({ id: model, object: "model" })) });
      case "POST /api/chat":
        return reply({
          model: body.model,
          message: { role: "assistant", content: text },
          done: true,
          prompt_eval_count: promptTokens,
          eval_count: completionTokens,
        });
      case "POST /v1/chat/completions":
        return reply({
          model: body.model,
          choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }],
          usage: { prompt_tokens: promptTokens, completion_tokens: completionTokens, total_tokens: promptTokens + completionTokens },
        });
      case "POST /v1/messages":
        return reply({
          model: body.model,
          content: [{ type: "text", text }],
          usage: { input_tokens: promptTokens, output_tokens: completionTokens },
        });
      case "POST /api/generate":
        return reply({ done: true });
      default:
        response.statusCode = 404;
        return reply({ error: "not found" });
    }
  });
  await new Promise((done, failed) =>
    server.listen(port, "127.0.0.1", done).once("error", (error) => {
      const taken = listenError(port, error, `the ${name} substitute server`);
      failed(taken === error ? new Error(`${name} cannot listen on port ${port}: ${error.message}`) : taken);
    }),
  );
  return {
    port: server.address().port,
    requests,
    cutStreams,
    streams,
    // Changes how later streams come: `deltas` pieces, `delayMs` apart.
    setStream(options) {
      if (options.deltas !== undefined) deltas = options.deltas;
      if (options.delayMs !== undefined) delayMs = options.delayMs;
    },
    // Refuses later requests for answers with `status`; undefined answers them again.
    refuse(status) {
      refusal = status;
    },
    // Changes the token counts of later answers.
    setTokens(prompt, completion) {
      promptTokens = prompt;
      completionTokens = completion;
    },
    close: () => new Promise((done) => server.close(done)),
  };
}
