// The environment sweep: finds local model servers and reads .env files for keys and token balances.
// Every step reports one log line as it happens; nothing is stored — keys and balances are handed
// back for the user to review and save.
import { shownPath } from "../state/platform";
import { LOCAL_RUNTIMES } from "../bridge/commands.generated";
import type { CommandBridge } from "../surroundings/deps";
import { withThousands } from "../export/format";
import { leadingInteger, type TokenEntry } from "../state/tokens";
import { isLocalProvider } from "../state/providers";

export interface FoundServer {
  port: number;
  models: string[];
}

export interface SweepResult {
  found: Record<string, FoundServer>;
  // Provider to the text to put in its API Keys input.
  keyInputs: Record<string, string>;
  tokenEntries: Record<string, TokenEntry>;
}

export type HttpProbe = (url: string, timeoutMs: number) => Promise<{ status: number; body: unknown }>;

export interface SweepDeps {
  bridge: CommandBridge;
  // Used only without the core.
  httpProbe?: HttpProbe;
}

export const KEY_VARIABLES: readonly [string, string][] = [
  ["OPENAI_API_KEY", "openai"],
  ["ANTHROPIC_API_KEY", "anthropic"],
  ["XAI_API_KEY", "grok"],
  ["GROK_API_KEY", "grok"],
  ["GOOGLE_API_KEY", "google"],
  ["GEMINI_API_KEY", "google"],
  ["MISTRAL_API_KEY", "mistral"],
  ["DEEPSEEK_API_KEY", "deepseek"],
  ["WANDB_API_KEY", "wandb"],
];

export const BALANCE_VARIABLES: readonly [string, string][] = [
  ["OPENAI_TOKEN_BALANCE", "openai"],
  ["ANTHROPIC_TOKEN_BALANCE", "anthropic"],
  ["XAI_TOKEN_BALANCE", "grok"],
  ["GROK_TOKEN_BALANCE", "grok"],
  ["GOOGLE_TOKEN_BALANCE", "google"],
  ["MISTRAL_TOKEN_BALANCE", "mistral"],
  ["DEEPSEEK_TOKEN_BALANCE", "deepseek"],
];

// The core's known local servers; the page asks them from the browser when there is no core.
export const WELL_KNOWN_SERVERS: readonly { id: string; label: string; port: number; path: string }[] =
  LOCAL_RUNTIMES.map((runtime) => ({ ...runtime, path: `/${runtime.path}` }));

const BROWSER_PROBE_TIMEOUT_MS = 3000;

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function onlineLine(label: string, port: number, models: readonly string[]): string {
  let line = `[OK] ${label} detected on :${port}`;
  if (models.length > 0) {
    line += ` — ${models.length} model(s): ${models.slice(0, 3).join(", ")}${models.length > 3 ? "…" : ""}`;
  }
  return line;
}

const missLine = (label: string, port: number): string => `[MISS] No response from :${port} (${label})`;

// The colour of a log line, by how it starts.
export function logLineClass(line: string): string {
  if (line.startsWith("[OK]")) return "text-emerald-400";
  if (line.startsWith("[MISS]")) return "text-zinc-400";
  if (line.startsWith("[SKIP]")) return "text-zinc-300";
  if (line.startsWith("[DONE]")) return "text-cyan-400";
  if (line.startsWith("[INIT]")) return "text-amber-400";
  return "text-zinc-200";
}

function namesOf(list: unknown, field: "name" | "id"): string[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const value = typeof entry === "object" && entry !== null ? (entry as Record<string, unknown>)[field] : undefined;
    return typeof value === "string" ? [value] : [];
  });
}

export const fetchProbe: HttpProbe = async (url, timeoutMs) => {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetch(url, { signal: abort.signal });
    let body: unknown;
    if (response.ok) body = await response.json().catch(() => undefined);
    return { status: response.status, body };
  } finally {
    clearTimeout(timer);
  }
};

async function scanNative(bridge: CommandBridge, found: Record<string, FoundServer>, log: (line: string) => void): Promise<void> {
  try {
    for (const result of await bridge.invoke("scan_local_ports")) {
      const models = Array.isArray(result.models) ? result.models : [];
      if (result.online) {
        found[result.id] = { port: result.port, models };
        log(onlineLine(result.label, result.port, models));
      } else {
        log(missLine(result.label, result.port));
      }
    }
  } catch (error) {
    log(`[ERROR] Native scan failed: ${message(error)}`);
  }
}

interface SeenVariable {
  value: string;
  shown: string;
}

async function sweepEnvFiles(bridge: CommandBridge, result: SweepResult, log: (line: string) => void): Promise<void> {
  try {
    log("[ENV] Searching your project folders for .env files…");
    const paths = await bridge.invoke("find_env_files");
    if (paths.length === 0) {
      log("[ENV] No .env files found under your home folder.");
      return;
    }
    log(`[ENV] Found ${paths.length} .env file(s)`);

    // The first file to define a variable wins.
    const seen = new Map<string, SeenVariable>();
    for (const path of paths) {
      let variables: Record<string, string>;
      try {
        variables = await bridge.invoke("read_env_file", { path });
      } catch {
        log(`[ENV] Skipped unreadable file: ${path}`);
        continue;
      }
      const shown = shownPath(path);
      const names = Object.keys(variables);
      for (const name of names) if (!seen.has(name)) seen.set(name, { value: String(variables[name]), shown });
      log(`[ENV] ${shown} — ${names.length} variable(s)`);
    }

    let keys = 0;
    for (const [variable, provider] of KEY_VARIABLES) {
      const entry = seen.get(variable);
      if (!entry || entry.value === "") continue;
      result.keyInputs[provider] = entry.value;
      keys++;
      log(`[KEY] ${variable} → ${provider} vault  (${entry.shown})`);
    }

    let balances = 0;
    for (const [variable, provider] of BALANCE_VARIABLES) {
      const entry = seen.get(variable);
      const balance = entry ? leadingInteger(entry.value) : undefined;
      if (balance === undefined) continue;
      result.tokenEntries[provider] = { balance: String(balance), limit: "", resetDate: "", notes: `Imported from .env (${variable})` };
      balances++;
      log(`[TOK] ${variable} → ${provider} token balance: ${withThousands(balance)}`);
    }

    log(
      keys + balances === 0
        ? "[ENV] Found .env files, but no recognised API keys in them."
        : `[ENV] Imported ${keys} API key(s) and ${balances} token balance(s) — review and save below`,
    );
  } catch (error) {
    log(`[ENV] Env search failed: ${message(error)}`);
  }
}

async function probeFromBrowser(probe: HttpProbe, found: Record<string, FoundServer>, log: (line: string) => void): Promise<void> {
  log("[MODE] Browser — using fetch-based localhost probing");
  for (const server of WELL_KNOWN_SERVERS) {
    log(`[PROBE] Pinging :${server.port} (${server.label})…`);
    try {
      const { status, body } = await probe(`http://localhost:${server.port}${server.path}`, BROWSER_PROBE_TIMEOUT_MS);
      if (status >= 200 && status < 300) {
        const answer = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
        const models = server.id === "ollama" ? namesOf(answer.models, "name") : namesOf(answer.data, "id");
        found[server.id] = { port: server.port, models };
        log(onlineLine(server.label, server.port, models));
      } else {
        log(`[SKIP] ${server.label} responded ${status} on :${server.port}`);
      }
    } catch {
      log(missLine(server.label, server.port));
    }
  }
}

function reportFound(result: SweepResult, log: (line: string) => void): void {
  const entries = Object.entries(result.found);
  if (entries.length === 0) {
    log("[DONE] No local model servers found. You can still add cloud API keys manually below.");
    return;
  }
  log(`[DONE] ${entries.length} local server(s) detected. Endpoints auto-populated.`);
  for (const [id, { port }] of entries) {
    if (isLocalProvider(id)) result.keyInputs[id] = `http://localhost:${port}`;
  }
  const armed = entries.filter(([, server]) => server.models.length > 0).map(([id, server]) => `${id} → ${server.models[0]}`);
  if (armed.length > 0) log(`[BUS] ${armed.join(", ")} — channel(s) armed`);
}

export async function runEnvironmentSweep(deps: SweepDeps, log: (line: string) => void): Promise<SweepResult> {
  const result: SweepResult = { found: {}, keyInputs: {}, tokenEntries: {} };
  log("[INIT] Scanning for local model servers…");
  if (deps.bridge.available()) {
    log("[MODE] Desktop — using the core's native port scanner");
    await scanNative(deps.bridge, result.found, log);
    await sweepEnvFiles(deps.bridge, result, log);
  } else {
    await probeFromBrowser(deps.httpProbe ?? fetchProbe, result.found, log);
  }
  reportFound(result, log);
  return result;
}
