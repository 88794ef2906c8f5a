// A stand-in for the native core behind the page's command bridge. It records every call (with the
// arguments as the bridge carried them, in JSON) and answers as the core does, error texts included.
// A test may override any command, e.g. with a promise it resolves later to reorder answers.
import type { CommandName } from "../bridge";
import { CHANNEL_VAULT_PROVIDERS, LOCAL_RUNTIMES } from "../bridge/commands.generated";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

const STANDARD_BLOCKED_PORTS = [22, 23, 25, 465, 587, 3389, 6667, 6697];
const HIGH_RISK_PORTS = [4444, 5555, 6666, 7777, 8888, 9999];
const HOSTED_PROVIDERS: Record<string, string> = CHANNEL_VAULT_PROVIDERS;
// The runtimes a probe accepts: every known server but Text Gen WebUI, which only the scan asks.
const RUNTIME_LABELS: Record<string, string> = Object.fromEntries(
  LOCAL_RUNTIMES.filter((runtime) => runtime.id !== "tgwui").map((runtime) => [runtime.id, runtime.label]),
);

export function portRefusal(port: number, customBlocklist: readonly number[] = []): string | undefined {
  if (STANDARD_BLOCKED_PORTS.includes(port)) return `Port ${port} is standard blocked`;
  if (HIGH_RISK_PORTS.includes(port)) return `Port ${port} is high-risk`;
  if (customBlocklist.includes(port)) return `Port ${port} is user-blocked`;
  return undefined;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: Error): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeCore {
  readonly calls: RecordedCall[] = [];
  // Runtimes listening on loopback ports, with their models.
  readonly localServers = new Map<number, string[]>();
  // Providers with a key in the vault.
  readonly storedKeys = new Set<string>(["grok", "anthropic", "openai"]);
  // Tokens a hosted or local answer reports, per channel.
  readonly answerTokens = new Map<string, number>();
  private overrides = new Map<string, Handler>();

  install(): this {
    window.__ombrixBridge = {
      invoke: async (command, argsJson) => {
        const args = JSON.parse(argsJson) as Record<string, unknown>;
        this.calls.push({ command, args });
        try {
          const value = await this.handle(command, args);
          return JSON.stringify({ ok: value ?? null });
        } catch (error) {
          return JSON.stringify({ error: (error as Error).message });
        }
      },
    };
    return this;
  }

  uninstall(): void {
    delete window.__ombrixBridge;
  }

  on(command: CommandName, handler: Handler): this {
    this.overrides.set(command, handler);
    return this;
  }

  callsOf(command: CommandName): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  private handle(command: string, args: Record<string, unknown>): unknown {
    const override = this.overrides.get(command);
    if (override) return override(args);
    switch (command) {
      case "append_telemetry":
      case "post_siem_event":
      case "unload_local_model":
        return null;
      case "probe_local_port":
        return this.probe(args.port as number, args.id as string);
      case "dispatch_local_request":
        return this.dispatchLocal(args);
      case "dispatch_agent_request":
        return this.dispatchHosted(args);
      default:
        throw new Error(`Unknown command: ${command}`);
    }
  }

  private probe(port: number, id: string): unknown {
    const label = RUNTIME_LABELS[id];
    if (!label) throw new Error(`Unknown local runtime: ${id}`);
    const refusal = portRefusal(port);
    if (refusal) throw new Error(`Blocked by Port Director: ${refusal}`);
    const models = this.localServers.get(port);
    if (!models) throw new Error(`Nothing answered on port ${port}: Connection refused`);
    if (models.length === 0) throw new Error(`${label} is on port ${port} but has no models loaded.`);
    return { id, label, port, online: true, models };
  }

  private dispatchLocal(args: Record<string, unknown>): unknown {
    const port = args.port as number;
    const refusal = portRefusal(port, args.customBlocklist as number[]);
    if (refusal) throw new Error(`Blocked by Port Director: ${refusal}`);
    if (!this.localServers.has(port)) throw new Error(`Local model unreachable on port ${port}: Connection refused`);
    return this.answer(args.channel as string, args.model as string, args.prompt as string);
  }

  private dispatchHosted(args: Record<string, unknown>): unknown {
    const channel = args.channel as string;
    const provider = HOSTED_PROVIDERS[channel];
    if (!provider) throw new Error(`Unknown channel: ${channel}`);
    const refusal = portRefusal(443, args.customBlocklist as number[]);
    if (refusal) throw new Error(`Blocked by Port Director: ${refusal}`);
    if (!this.storedKeys.has(provider)) throw new Error(`No API key stored for ${provider}`);
    return this.answer(channel, `${channel}-model`, args.prompt as string);
  }

  private answer(channel: string, model: string, prompt: string): unknown {
    const totalTokens = this.answerTokens.get(channel) ?? 100;
    return {
      channel,
      model,
      promptTokens: Math.floor(totalTokens / 2),
      completionTokens: totalTokens - Math.floor(totalTokens / 2),
      totalTokens,
      text: `${channel} answers: ${prompt}`,
    };
  }
}
