// A stand-in for the native core behind the page's command bridge. It records every call (with the
// arguments as the bridge carried them, in JSON) and answers as the core does, error texts included.
// A test may override any command, e.g. with a promise it resolves later to reorder answers.
import type { CommandName } from "../bridge";
import {
  BLOCKED_BY_PORT_DIRECTOR,
  CANCELLED,
  CHANNEL_VAULT_PROVIDERS,
  FAILURE_LEAD_INS,
  HIGH_RISK_PORTS,
  type CoreFailureKind,
  LOCAL_RUNTIMES,
  LOCAL_UNREACHABLE,
  NO_KEY_STORED,
  PORT_REFUSALS,
  STANDARD_BLOCKED_PORTS,
} from "../bridge/commands.generated";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

// A stream command's handler: it reports events with `emit` and settles with the result; `cancelled`
// settles when the page cancels the call (the fake then answers "Cancelled" at once, as the core does).
export interface StreamCall {
  args: Record<string, unknown>;
  emit(event: Record<string, unknown>): void;
  cancelled: Promise<void>;
}
type StreamHandler = (call: StreamCall) => unknown;

// The plain command each stream command answers like.
const PLAIN_OF_STREAM: Record<string, string> = {
  dispatch_agent_stream: "dispatch_agent_request",
  dispatch_local_stream: "dispatch_local_request",
};

const HOSTED_PROVIDERS: Record<string, string> = CHANNEL_VAULT_PROVIDERS;
// The runtimes a probe accepts: every known server but Text Gen WebUI, which only the scan asks.
const RUNTIME_LABELS: Record<string, string> = Object.fromEntries(
  LOCAL_RUNTIMES.filter((runtime) => runtime.id !== "tgwui").map((runtime) => [runtime.id, runtime.label]),
);

const hasPort = (list: readonly number[], port: number): boolean => list.includes(port);
const refusalOf = (template: string, port: number): string => template.replace("{port}", String(port));

// The egress policy's refusal of `port`, in the core's words (its lists and texts are the core's facts).
export function portRefusal(port: number, customBlocklist: readonly number[] = []): string | undefined {
  if (hasPort(STANDARD_BLOCKED_PORTS, port)) return refusalOf(PORT_REFUSALS.standardBlocked, port);
  if (hasPort(HIGH_RISK_PORTS, port)) return refusalOf(PORT_REFUSALS.highRisk, port);
  if (customBlocklist.includes(port)) return refusalOf(PORT_REFUSALS.userBlocked, port);
  return undefined;
}

// A failure sentence of the core: the `which`th lead-in of `kind` (in the core's table order: the
// hosted call's before the local one's, the first hop's before a redirect's) and the words after it.
export function coreFailure(kind: CoreFailureKind, detail = "", which = 0): string {
  const leadIn = FAILURE_LEAD_INS.filter((entry) => entry.kind === kind)[which];
  if (!leadIn) throw new Error(`the core has no lead-in ${which} of ${kind}`);
  return leadIn.leadIn + detail;
}

// How the core answers a request whose target `port` the policy refuses.
export function portDirectorRefusal(port: number, customBlocklist: readonly number[] = []): string | undefined {
  const refusal = portRefusal(port, customBlocklist);
  return refusal === undefined ? undefined : BLOCKED_BY_PORT_DIRECTOR + refusal;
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
  // Ids of stream calls cancelled so far.
  readonly cancelledCalls: number[] = [];
  private overrides = new Map<string, Handler>();
  private streamOverrides = new Map<string, StreamHandler>();
  private running = new Map<number, () => void>();
  private nextCallId = 1;

  install(): this {
    window.__ombrixBridge = {
      invoke: (command, argsJson, onEvent) => {
        const args = JSON.parse(argsJson) as Record<string, unknown>;
        this.calls.push({ command, args });
        const callId = this.nextCallId++;
        const answer = async (): Promise<string> => {
          try {
            const value = await (command in PLAIN_OF_STREAM ? this.stream(callId, command, args, onEvent) : this.handle(command, args));
            return JSON.stringify({ ok: value ?? null });
          } catch (error) {
            return JSON.stringify({ error: (error as Error).message });
          }
        };
        return Object.assign(answer(), { callId });
      },
    };
    return this;
  }

  // A stream command: its own handler if a test gave one, otherwise the plain command's answer (or the
  // test's override of it), reported as first token, one delta per word and the usage before it settles.
  private async stream(callId: number, command: string, args: Record<string, unknown>, onEvent?: (event: unknown) => void): Promise<unknown> {
    let open = true;
    const emit = (event: Record<string, unknown>) => {
      if (open) onEvent?.(structuredClone(event));
    };
    let cancel!: () => void;
    const cancelled = new Promise<void>((resolve) => (cancel = resolve));
    this.running.set(callId, cancel);
    const own = this.streamOverrides.get(command);
    const work = (async () => {
      if (own) return own({ args, emit, cancelled });
      const result = (await this.handle(PLAIN_OF_STREAM[command], args)) as Record<string, unknown> | null;
      const text = String(result?.text ?? "");
      emit({ type: "firstToken", ms: 5 });
      for (const piece of text.match(/\S+\s*|\s+/g) ?? []) emit({ type: "delta", text: piece });
      if (result && typeof result.totalTokens === "number") {
        emit({ type: "usage", promptTokens: result.promptTokens, completionTokens: result.completionTokens, totalTokens: result.totalTokens });
      }
      return result;
    })();
    try {
      return await Promise.race([
        work,
        cancelled.then(() => {
          throw new Error(CANCELLED);
        }),
      ]);
    } finally {
      open = false;
      this.running.delete(callId);
    }
  }

  onStream(command: "dispatch_agent_stream" | "dispatch_local_stream", handler: StreamHandler): this {
    this.streamOverrides.set(command, handler);
    return this;
  }

  // Streams of `command` that stay open until cancelled, so a test can send their events itself;
  // answers the list their calls are added to.
  holdStreams(command: "dispatch_agent_stream" | "dispatch_local_stream"): StreamCall[] {
    const calls: StreamCall[] = [];
    this.onStream(command, (call) => {
      calls.push(call);
      return deferred<unknown>().promise;
    });
    return calls;
  }

  // Every dispatch call to a channel, plain or streamed, in order.
  dispatchCalls(): RecordedCall[] {
    return this.calls.filter((call) => call.command.startsWith("dispatch_"));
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
      case "cancel_call": {
        const id = args.id as number;
        this.cancelledCalls.push(id);
        this.running.get(id)?.();
        return null;
      }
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
    const refusal = portDirectorRefusal(port);
    if (refusal) throw new Error(refusal);
    const models = this.localServers.get(port);
    if (!models) throw new Error(`Nothing answered on port ${port}: Connection refused`);
    if (models.length === 0) throw new Error(`${label} is on port ${port} but has no models loaded.`);
    return { id, label, port, online: true, models };
  }

  private dispatchLocal(args: Record<string, unknown>): unknown {
    const port = args.port as number;
    const refusal = portDirectorRefusal(port, args.customBlocklist as number[]);
    if (refusal) throw new Error(refusal);
    if (!this.localServers.has(port)) throw new Error(`${LOCAL_UNREACHABLE}${port}: Connection refused`);
    return this.answer(args.channel as string, args.model as string, args.prompt as string);
  }

  private dispatchHosted(args: Record<string, unknown>): unknown {
    const channel = args.channel as string;
    const provider = HOSTED_PROVIDERS[channel];
    if (!provider) throw new Error(`Unknown channel: ${channel}`);
    const refusal = portDirectorRefusal(443, args.customBlocklist as number[]);
    if (refusal) throw new Error(refusal);
    if (!this.storedKeys.has(provider)) throw new Error(NO_KEY_STORED + provider);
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
