// The profile page in the real app, on the account layer built into the page: signing in, the
// environment sweep over a generated home folder and runtimes on their well-known ports, saving a
// key, the custom port blocklist refusing a dispatch, and a SIEM test event to a substitute receiver.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { clickSelector, clickText, pickOnly, pressKey, signIn, textOf, typeInto, typeTask, waitForStrip } from "./console_page.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";
import { startReceiver } from "./receiver.mjs";

const OPENAI_KEY = "sk-proj-e2e-alpha-0123456789abcdef";
const LMSTUDIO = "CH_05 // LMSTUDIO";

// A home folder with two projects' .env files: the first file's OPENAI_API_KEY wins, the second adds a
// balance with a thousands separator and both xAI names.
function generateHome() {
  const fresh = makeHome();
  const { home } = fresh;
  const write = (path, text) => {
    mkdirSync(join(home, path, ".."), { recursive: true });
    writeFileSync(join(home, path), text);
  };
  write("projects/alpha/.env", `OPENAI_API_KEY=${OPENAI_KEY}\nDEBUG=1\n`);
  write("projects/beta/.env", "OPENAI_API_KEY=sk-proj-second\nXAI_API_KEY=xai-first\nGROK_API_KEY=xai-grok\nANTHROPIC_TOKEN_BALANCE=12,500\n");
  write("projects/beta/node_modules/dep/.env", "OPENAI_API_KEY=sk-proj-ignored\n");
  return fresh;
}

const scanLog = (app) => app.evaluate(() => [...document.querySelectorAll('[data-testid="scan-log"] > div')].map((line) => line.textContent));
const cardText = (app, provider) => textOf(app, `[data-testid="key-card-${provider}"]`);
const inputValue = (app, selector) => app.evaluate((query) => document.querySelector(query)?.value ?? null, selector);

describe("the profile page", () => {
  let app;
  let home;
  let ollama;
  let lmstudio;
  let receiver;

  before(async () => {
    const fresh = generateHome();
    home = fresh.home;
    // The sweep probes the runtimes' well-known ports.
    ollama = await startModelServer({ name: "ollama", models: ["llama3:8b"], port: 11434 });
    lmstudio = await startModelServer({ name: "lmstudio", models: ["qwen2.5-7b", "phi-3", "gemma-2", "mistral-7b"], port: 1234 });
    receiver = await startReceiver();
    app = await startApp({ env: fresh.env });
  });

  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
    await Promise.all([ollama?.close(), lmstudio?.close(), receiver?.close()]);
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("signing in on this device opens the profile with the account's address", async () => {
    assert.equal(await app.evaluate(() => [...document.querySelectorAll("nav button")].some((b) => b.textContent.includes("PROFILE"))), false);
    await signIn(app, "ada@example.com", "correct horse");
    await clickText(app, "nav button", "PROFILE");
    await waitFor(async () => (await textOf(app, 'section[aria-label="Account"]'))?.includes("ada@example.com"), { what: "the Account section" });
  });

  test("the environment sweep arms the local servers and places the keys it finds in the inputs", async () => {
    await clickText(app, "button", "DETECT ENVIRONMENT");
    await waitFor(async () => (await scanLog(app)).some((line) => line.startsWith("[DONE]")), { what: "the sweep to end", timeoutMs: 20_000 });
    const log = await scanLog(app);
    for (const line of [
      "[INIT] Scanning for local model servers…",
      "[OK] Ollama detected on :11434 — 1 model(s): llama3:8b",
      "[OK] LM Studio detected on :1234 — 4 model(s): qwen2.5-7b, phi-3, gemma-2…",
      "[MISS] No response from :8000 (vLLM)",
      "[ENV] Found 2 .env file(s)",
      `[ENV] ${home}/projects/alpha/.env — 2 variable(s)`,
      `[ENV] ${home}/projects/beta/.env — 4 variable(s)`,
      `[KEY] OPENAI_API_KEY → openai vault  (${home}/projects/alpha/.env)`,
      `[KEY] GROK_API_KEY → grok vault  (${home}/projects/beta/.env)`,
      "[TOK] ANTHROPIC_TOKEN_BALANCE → anthropic token balance: 12",
      "[ENV] Imported 3 API key(s) and 1 token balance(s) — review and save below",
      "[DONE] 2 local server(s) detected. Endpoints auto-populated.",
      "[BUS] ollama → llama3:8b, lmstudio → qwen2.5-7b — channel(s) armed",
    ]) {
      assert.ok(log.includes(line), `missing ${JSON.stringify(line)} in\n${log.join("\n")}`);
    }

    await app.evaluate(() => window.scrollTo(0, 0));
    await app.screenshot("profile-sweep");
    await clickText(app, "button", "API Keys");
    assert.equal(await inputValue(app, 'input[aria-label="OpenAI key"]'), OPENAI_KEY);
    assert.equal(await inputValue(app, 'input[aria-label="Grok (xAI) key"]'), "xai-grok");
    assert.equal(await inputValue(app, 'input[aria-label="Ollama (Local) key"]'), "http://localhost:11434");
    assert.equal(await inputValue(app, 'input[aria-label="LM Studio (Local) key"]'), "http://localhost:1234");
    assert.ok((await cardText(app, "ollama")).includes("DETECTED"));

    // The imported balance waits in its token entry; saving it files the account's row.
    await clickText(app, "button", "Token Management");
    await waitFor(() => inputValue(app, 'input[aria-label="Anthropic Balance"]'), { what: "the token cards" });
    assert.equal(await inputValue(app, 'input[aria-label="Anthropic Balance"]'), "12");
    assert.equal(await inputValue(app, 'input[aria-label="Anthropic Notes"]'), "Imported from .env (ANTHROPIC_TOKEN_BALANCE)");
    await clickText(app, '[data-testid="token-card-anthropic"] button', "SAVE TOKEN");
    await waitFor(async () => (await textOf(app, '[data-testid="token-card-anthropic"]')).includes("ACTIVE"), { what: "the saved row" });
    assert.ok((await textOf(app, '[data-testid="token-card-anthropic"]')).includes("Balance 12 tokens"));

    await clickText(app, "nav button", "DASH");
    await waitForStrip(app, "CH_04 // OLLAMA", (strip) => strip.status === "LIVE", "LIVE");
    await waitForStrip(app, LMSTUDIO, (strip) => strip.status === "LIVE", "LIVE");
    await clickText(app, "nav button", "PROFILE");
  });

  test("a saved key shows only its hint, and can be deleted", async () => {
    await clickText(app, "button", "API Keys");
    await typeInto(app, 'input[aria-label="OpenAI key"]', OPENAI_KEY);
    await clickText(app, '[data-testid="key-card-openai"] button', "SAVE");
    const card = await waitFor(async () => {
      const text = await cardText(app, "openai");
      return text.includes("STORED") && text;
    }, { what: "the OpenAI card to show its hint" });
    assert.ok(card.includes("KEYCHAIN"), card);
    assert.ok(!card.includes(OPENAI_KEY) && !card.includes("e2e-alpha"), card);
    assert.equal(await inputValue(app, 'input[aria-label="OpenAI key"]'), "");
    assert.equal(await app.evaluate((key) => document.documentElement.outerHTML.includes(key), OPENAI_KEY), false);
    const { ok: hint } = await app.invoke("vault_key_hint", { provider: "openai" });
    assert.ok(hint.includes("•") && card.includes(hint), `${hint} in ${card}`);
    await app.screenshot("profile");

    await clickText(app, '[data-testid="key-card-openai"] button', "DELETE");
    await clickText(app, '[data-testid="key-card-openai"] button', "YES, DELETE");
    await waitFor(async () => (await cardText(app, "openai")).includes("No key stored for this provider."), { what: "the hint to go" });
    assert.deepEqual(await app.invoke("vault_key_hint", { provider: "openai" }), { ok: null });
  });

  test("a port on the custom blocklist refuses the next dispatch to it and counts it on the strip", async () => {
    await typeInto(app, 'input[aria-label="Port to block"]', "1234");
    await pressKey(app, "Enter");
    await waitFor(async () => (await textOf(app, 'section[aria-label="Custom Port Blocklist"]')).includes("1234"), { what: "the port chip" });
    assert.equal(await app.evaluate(() => localStorage.getItem("ombrix.custom-blocklist-ports")), "[1234]");

    await clickText(app, "nav button", "DASH");
    await pickOnly(app, ["lmstudio"]);
    await typeTask(app, "say hello");
    await clickText(app, "button", "SEND");
    const strip = await waitForStrip(app, LMSTUDIO, (s) => s.output?.includes("Blocked by Port Director"), "the refusal");
    assert.equal(await textOf(app, `section[aria-label="${LMSTUDIO}"] [data-testid="ports"]`), "1");
    assert.equal(lmstudio.requests.filter((request) => request.url === "/v1/chat/completions").length, 0, strip.output);

    await clickText(app, "nav button", "PROFILE");
    await clickSelector(app, 'button[aria-label="Remove 1234"]');
    assert.equal(await app.evaluate(() => localStorage.getItem("ombrix.custom-blocklist-ports")), "[]");
  });

  test("SEND TEST EVENT posts the test event with the stored authorization to the typed URL", async () => {
    await typeInto(app, 'input[aria-label="SIEM authorization value"]', "Splunk e2e-token");
    await clickText(app, 'section[aria-label="SIEM Webhook"] button', "SAVE AUTH");
    await waitFor(async () => (await textOf(app, 'section[aria-label="SIEM Webhook"]')).includes("KEYCHAIN"), { what: "the auth hint" });

    const url = `http://127.0.0.1:${receiver.port}/services/collector/event`;
    await typeInto(app, 'input[aria-label="SIEM webhook URL"]', url);
    const sentAt = Date.now();
    await clickText(app, 'section[aria-label="SIEM Webhook"] button', "SEND TEST EVENT");
    await waitFor(async () => (await textOf(app, 'section[aria-label="SIEM Webhook"]')).includes("Delivered"), { what: "Delivered" });

    assert.equal(receiver.requests.length, 1);
    const [request] = receiver.requests;
    assert.equal(request.method, "POST");
    assert.equal(request.url, "/services/collector/event");
    assert.equal(request.headers.authorization, "Splunk e2e-token");
    assert.deepEqual(Object.keys(request.body), ["event", "source"]);
    assert.equal(request.body.source, "ombrix");
    const { id, created_at: createdAt, ...rest } = request.body.event;
    assert.match(id, /^evt_test_\d+$/);
    assert.ok(Math.abs(Date.parse(createdAt) - sentAt) < 60_000, createdAt);
    assert.deepEqual(rest, {
      cost_usd: 0,
      event_type: "injection_blocked",
      metadata: { note: "This is a test event from Ombrix — Send Test Event button." },
      model: "test",
      rft_level: 1,
      session_id: "siem-test",
      tokens_consumed: 0,
      wandb_mode: "LOCAL",
    });
    // Sent to the typed URL; nothing was saved.
    assert.equal(await app.evaluate(() => localStorage.getItem("ombrix.siem-webhook-url")), null);

    await clickText(app, 'section[aria-label="SIEM Webhook"] button', "DELETE");
    await clickText(app, 'section[aria-label="SIEM Webhook"] button', "YES, DELETE");
    await waitFor(async () => !(await textOf(app, 'section[aria-label="SIEM Webhook"]')).includes("KEYCHAIN"), { what: "the auth hint to go" });
  });
});
