// A substitute local model runtime on loopback. It speaks both dialects the console's local channels
// use: Ollama (/api/tags, /api/chat, /api/generate) and the OpenAI-compatible one (/v1/models,
// /v1/chat/completions). Answers come at once, echo the prompt (or say what `answer` makes of it) and
// report fixed token counts.
import { createServer } from "node:http";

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

// `port` 0 takes any free port; a fixed one (a runtime's well-known port) must be free.
export async function startModelServer({
  name,
  models = ["tiny-model"],
  promptTokens = 7,
  completionTokens = 5,
  port = 0,
  answer = (prompt) => `${name} heard: ${prompt}`,
} = {}) {
  const requests = [];
  const server = createServer(async (request, response) => {
    const body = request.method === "POST" ? await readJson(request) : {};
    requests.push({ method: request.method, url: request.url, body });
    const reply = (value) => {
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify(value));
    };
    const text = answer(lastUserText(body));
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
      case "POST /api/generate":
        return reply({ done: true });
      default:
        response.statusCode = 404;
        return reply({ error: "not found" });
    }
  });
  await new Promise((done, failed) =>
    server.listen(port, "127.0.0.1", done).once("error", (error) => failed(new Error(`${name} cannot listen on port ${port}: ${error.message}`))),
  );
  return {
    port: server.address().port,
    requests,
    // Changes the token counts of later answers.
    setTokens(prompt, completion) {
      promptTokens = prompt;
      completionTokens = completion;
    },
    close: () => new Promise((done) => server.close(done)),
  };
}
