import type { TelemetryEvent } from "../bridge/commands.generated";
import type { ChannelKey, HostedChannelKey } from "./channels";
import type { Failure, FuseCut } from "./failure";
import type { LatestTask } from "./runAnswers";

// The records the core answers with, as its command table describes them.
export type { DispatchResult, ProbeResult, TelemetryEvent } from "../bridge/commands.generated";

// One turn of a strip: the answer's text, or why there is none.
export interface HistoryEntry {
  prompt: string;
  response?: string;
  failure?: Failure;
}

export interface ChannelState {
  active: boolean;
  paused: boolean;
  muted: boolean;
  soloed: boolean;
  // US dollars for a hosted channel, thousands of tokens for a local one; 0 disarms the fuse.
  agentCap: number;
  tokens: number;
  // `tokens` at the last fuse reset; budgets count from here.
  budgetOffset: number;
  injectionsBlocked: number;
  portsBlocked: number;
  isLocal: boolean;
  localPort?: number;
  localModels?: readonly string[];
  publicKey?: string;
  privateKey?: string;
  stopLossBlown: boolean;
  globalBlown: boolean;
  lastPrompt?: string;
  // The last answer's text, or, when it failed, why; never both.
  lastResponse?: string;
  failure?: Failure;
  awaiting: boolean;
  // The last answer's stream figures, once known: milliseconds to its first token, completion tokens
  // per second after it, the count its fuse cut it at, and whether its text went past what the page keeps.
  firstTokenMs?: number;
  tokensPerSecond?: number;
  cutAt?: number;
  // Which fuse cut it, with its cap then; set with `cutAt`.
  cutBy?: FuseCut;
  textDropped?: boolean;
  history: readonly HistoryEntry[];
}

// The channels the next task goes to; the rules are in selection.ts.
export interface ChannelSelection {
  keys: readonly ChannelKey[];
  // False while nothing was picked: the selection is then whatever can answer.
  chosen: boolean;
}

export type ChannelMap = Readonly<Record<ChannelKey, Readonly<ChannelState>>>;

export interface ConsoleState {
  channels: ChannelMap;
  // The global cap in US dollars; 0 disarms it.
  stopLossCap: number;
  anyBlown: boolean;
  rftLevel: number;
  // Channels flashing "VALIDATING", in table order.
  validatingChannels: readonly ChannelKey[];
  consoleSessionId: string;
  // Connected, or Sovereign when false; kept in local storage.
  gridConnected: boolean;
  // Answers are asked for as streams and shown as they arrive; kept in local storage.
  streamAnswers: boolean;
  // The last task sent, with the answers in so far; none before the first SEND.
  latestTask?: LatestTask;
  // The channels the next task goes to (state/selection.ts); the user's pick is kept in local storage.
  selection: ChannelSelection;
  // The hosted channels with a stored key, as the frame's key hints last said.
  keyedChannels: readonly HostedChannelKey[];
}

export type ConsoleEventFields = Omit<TelemetryEvent, "id" | "created_at">;

// What one detection pass found: server id to its port and models.
export type LocalDetection = Readonly<Record<string, { port: number; models?: readonly string[] }>>;
