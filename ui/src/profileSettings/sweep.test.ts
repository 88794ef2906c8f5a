import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { nativeBridge, type CommandBridge } from "../surroundings/deps";
import { FakeCore } from "../testing/fakeCore";
import { logLineClass, runEnvironmentSweep } from "./sweep";
import { currentPlatform, sendShortcut, shownPath, thisDevice } from "../state/platform";

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
});
afterEach(() => core.uninstall());

const offline = (id: string, label: string, port: number) => ({ id, label, port, online: false, models: [] });
const NOTHING_RUNNING = [
  offline("ollama", "Ollama", 11434),
  offline("lmstudio", "LM Studio", 1234),
  offline("vllm", "vLLM", 8000),
  offline("tgwui", "Text Gen WebUI", 7860),
];

function serveHome(files: Record<string, Record<string, string> | Error>, servers: unknown[] = NOTHING_RUNNING) {
  core.on("scan_local_ports", () => servers);
  core.on("find_env_files", () => Object.keys(files));
  core.on("read_env_file", (args) => {
    const file = files[args.path as string];
    if (file instanceof Error) throw file;
    return file;
  });
}

async function sweep(bridge: CommandBridge = nativeBridge) {
  const log: string[] = [];
  const result = await runEnvironmentSweep({ bridge }, (line) => log.push(line));
  return { log, result };
}

describe("environment sweep", () => {
  it("keeps the first file's value of a variable but counts it in every file", async () => {
    serveHome({
      "/Users/ann/Projects/a/.env": { OPENAI_API_KEY: "sk-first", OTHER: "x" },
      "/Users/ann/Projects/b/.env.local": { OPENAI_API_KEY: "sk-second" },
    });
    const { log, result } = await sweep();
    expect(result.keyInputs).toEqual({ openai: "sk-first" });
    expect(log).toEqual([
      "[INIT] Scanning for local model servers…",
      "[MODE] Desktop — using the core's native port scanner",
      "[MISS] No response from :11434 (Ollama)",
      "[MISS] No response from :1234 (LM Studio)",
      "[MISS] No response from :8000 (vLLM)",
      "[MISS] No response from :7860 (Text Gen WebUI)",
      "[ENV] Searching your project folders for .env files…",
      "[ENV] Found 2 .env file(s)",
      "[ENV] ~/Projects/a/.env — 2 variable(s)",
      "[ENV] ~/Projects/b/.env.local — 1 variable(s)",
      "[KEY] OPENAI_API_KEY → openai vault  (~/Projects/a/.env)",
      "[ENV] Imported 1 API key(s) and 0 token balance(s) — review and save below",
      "[DONE] No local model servers found. You can still add cloud API keys manually below.",
    ]);
  });

  it("lets GROK_API_KEY replace XAI_API_KEY from one file, counting both keys", async () => {
    serveHome({ "/home/dev/.env": { XAI_API_KEY: "xai-1", GROK_API_KEY: "xai-2", MISTRAL_API_KEY: "" } });
    const { log, result } = await sweep();
    expect(result.keyInputs).toEqual({ grok: "xai-2" });
    expect(log.filter((l) => l.startsWith("[KEY]"))).toEqual([
      "[KEY] XAI_API_KEY → grok vault  (~/.env)",
      "[KEY] GROK_API_KEY → grok vault  (~/.env)",
    ]);
    expect(log).toContain("[ENV] Imported 2 API key(s) and 0 token balance(s) — review and save below");
  });

  it("imports a balance's leading integer with separators and skips text without a line", async () => {
    serveHome({
      "/home/dev/.env": { OPENAI_TOKEN_BALANCE: "12,500", ANTHROPIC_TOKEN_BALANCE: "lots", XAI_TOKEN_BALANCE: " -1234567 left" },
    });
    const { log, result } = await sweep();
    expect(result.tokenEntries).toEqual({
      openai: { balance: "12", limit: "", resetDate: "", notes: "Imported from .env (OPENAI_TOKEN_BALANCE)" },
      grok: { balance: "-1234567", limit: "", resetDate: "", notes: "Imported from .env (XAI_TOKEN_BALANCE)" },
    });
    expect(log.filter((l) => l.startsWith("[TOK]"))).toEqual([
      "[TOK] OPENAI_TOKEN_BALANCE → openai token balance: 12",
      "[TOK] XAI_TOKEN_BALANCE → grok token balance: -1,234,567",
    ]);
    expect(log.join("\n")).not.toContain("ANTHROPIC_TOKEN_BALANCE");
  });

  it("reports servers, fills local endpoints next to imported keys, and arms channels with models", async () => {
    serveHome(
      { "/Users/ann/.env": { OPENAI_API_KEY: "sk-a", ANTHROPIC_API_KEY: "sk-ant" }, "/Users/ann/bad/.env": new Error("Failed to read") },
      [
        { id: "ollama", label: "Ollama", port: 11434, online: true, models: ["llama3", "phi3", "qwen", "mistral"] },
        offline("lmstudio", "LM Studio", 1234),
        { id: "vllm", label: "vLLM", port: 8000, online: true, models: [] },
        { id: "tgwui", label: "Text Gen WebUI", port: 7860, online: true, models: ["m1"] },
      ],
    );
    const { log, result } = await sweep();
    expect(result.keyInputs).toEqual({ openai: "sk-a", anthropic: "sk-ant", ollama: "http://localhost:11434" });
    expect(Object.keys(result.found)).toEqual(["ollama", "vllm", "tgwui"]);
    expect(log).toContain("[OK] Ollama detected on :11434 — 4 model(s): llama3, phi3, qwen…");
    expect(log).toContain("[OK] vLLM detected on :8000");
    expect(log).toContain("[ENV] Skipped unreadable file: /Users/ann/bad/.env");
    expect(log.slice(-2)).toEqual([
      "[DONE] 3 local server(s) detected. Endpoints auto-populated.",
      "[BUS] ollama → llama3, tgwui → m1 — channel(s) armed",
    ]);
  });

  it("turns failures into log lines and goes on", async () => {
    core.on("scan_local_ports", () => {
      throw new Error("no client");
    });
    core.on("find_env_files", () => {
      throw new Error("Could not resolve home directory");
    });
    const { log } = await sweep();
    expect(log).toContain("[ERROR] Native scan failed: no client");
    expect(log).toContain("[ENV] Env search failed: Could not resolve home directory");
    expect(log.at(-1)).toMatch(/^\[DONE\] No local model servers found/);

    core.on("find_env_files", () => []);
    expect((await sweep()).log).toContain("[ENV] No .env files found under your home folder.");
  });

  it("probes the well-known servers over HTTP without the core", async () => {
    const bridge: CommandBridge = { available: () => false, invoke: () => Promise.reject(new Error("unavailable")) };
    const asked: string[] = [];
    const log: string[] = [];
    const result = await runEnvironmentSweep(
      {
        bridge,
        httpProbe: async (url, timeoutMs) => {
          asked.push(`${url} ${timeoutMs}`);
          if (url.includes(":11434")) return { status: 200, body: { models: [{ name: "llama3" }] } };
          if (url.includes(":1234")) return { status: 404, body: undefined };
          throw new Error("refused");
        },
      },
      (line) => log.push(line),
    );
    expect(asked[0]).toBe("http://localhost:11434/api/tags 3000");
    expect(asked[1]).toBe("http://localhost:1234/v1/models 3000");
    expect(log).toContain("[MODE] Browser — using fetch-based localhost probing");
    expect(log).toContain("[PROBE] Pinging :8000 (vLLM)…");
    expect(log).toContain("[OK] Ollama detected on :11434 — 1 model(s): llama3");
    expect(log).toContain("[SKIP] LM Studio responded 404 on :1234");
    expect(log).toContain("[MISS] No response from :7860 (Text Gen WebUI)");
    expect(result.found).toEqual({ ollama: { port: 11434, models: ["llama3"] } });
  });
});

describe("sweep display rules", () => {
  it.each([
    ["/Users/ann/proj/.env", "~/proj/.env"],
    ["/Users/ann/.env", "~/.env"],
    ["/home/ann/.env", "~/.env"],
    ["/home/ann/work/x/.env.local", "~/work/x/.env.local"],
    ["/Users", "/Users"],
    ["/home", "/home"],
    ["/srv/home/ann/.env", "/srv/home/ann/.env"],
  ])("shows %s as %s", (path, shown) => expect(shownPath(path)).toBe(shown));

  it.each([
    [{ platform: "MacIntel", userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)" }, "⌘↵", "this Mac"],
    [{ platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4" }, "Ctrl+Enter", "this computer"],
    [{ platform: "Win32", userAgent: "Mozilla/5.0 (Windows NT 10.0)" }, "Ctrl+Enter", "this computer"],
    [{}, "Ctrl+Enter", "this computer"],
  ])("names the platform of %j", (nav, shortcut, device) => {
    const platform = currentPlatform(nav);
    expect([sendShortcut(platform), thisDevice(platform)]).toEqual([shortcut, device]);
  });

  it.each([
    ["[OK] Ollama detected on :11434", "text-emerald-400"],
    ["[MISS] No response from :1234 (LM Studio)", "text-zinc-400"],
    ["[SKIP] vLLM responded 500 on :8000", "text-zinc-300"],
    ["[DONE] 1 local server(s) detected.", "text-cyan-400"],
    ["[INIT] Scanning…", "text-amber-400"],
    ["[ENV] Found 1 .env file(s)", "text-zinc-200"],
  ])("colours %s", (line, colour) => expect(logLineClass(line)).toBe(colour));
});
