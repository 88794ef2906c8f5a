// What kind of failure a message is. The core answers a failure as one sentence; its lead-ins are
// the core's facts (FAILURE_LEAD_INS), so the page tells failures apart here and nowhere else.
import { FAILURE_LEAD_INS, LOCAL_RUNTIMES, PORT_REFUSALS, type CoreFailureKind } from "../bridge/commands.generated";
import { isLocalChannel, type ChannelKey } from "./channels";

// The page's own failures, said before anything reaches the core.
export const NO_LOCAL_MODEL = "No local model detected on this channel";
export const SOVEREIGN_OFFLINE = "Sovereign mode — cloud channels are offline";
export const LEFT_BEFORE_ANSWER = "No answer: the console closed before it came";

const PAGE_FAILURES = {
  [NO_LOCAL_MODEL]: "noLocalModel",
  [SOVEREIGN_OFFLINE]: "offline",
  [LEFT_BEFORE_ANSWER]: "unanswered",
} as const;

export type FailureKind = CoreFailureKind | (typeof PAGE_FAILURES)[keyof typeof PAGE_FAILURES] | "other";

// A failed answer: the message as it came, and its kind.
export interface Failure {
  kind: FailureKind;
  message: string;
}

// Which fuse cut a streaming answer short, with its cap as it stood then. The answer is what came
// before the cut, so it is no failure, but it shows as one until the next SEND or RETRY.
export type FuseCut = { fuse: "channel"; channel: ChannelKey; cap: number } | { fuse: "global"; cap: number };

export function failureKind(message: string): FailureKind {
  for (const { kind, leadIn, whole } of FAILURE_LEAD_INS) {
    if (whole ? message === leadIn : message.startsWith(leadIn)) return kind;
  }
  return Object.prototype.hasOwnProperty.call(PAGE_FAILURES, message)
    ? PAGE_FAILURES[message as keyof typeof PAGE_FAILURES]
    : "other";
}

export function failureOf(message: string): Failure {
  return { kind: failureKind(message), message };
}

// The core refused to send (the port director), or the console did (Sovereign mode): nothing was asked.
export function isRefusal(kind: FailureKind): boolean {
  return kind === "blocked" || kind === "offline";
}

// What a saved answer's kind reads as: the one it was saved with, or, for an answer saved before kinds
// were kept, the kind of its error text.
export function savedFailureKind(answer: { kind?: string | null; error: string | null }): FailureKind | undefined {
  if (answer.kind) return isFailureKind(answer.kind) ? answer.kind : "other";
  return answer.error === null ? undefined : failureKind(answer.error);
}

const KNOWN_KINDS: ReadonlySet<string> = new Set<string>([
  ...FAILURE_LEAD_INS.map((entry) => entry.kind),
  ...Object.values(PAGE_FAILURES),
  "other",
]);

function isFailureKind(kind: string): kind is FailureKind {
  return KNOWN_KINDS.has(kind);
}

// Where a next step's button leads: the profile's API keys or its port blocklist, a new detection
// of local runtimes, or the same task again on the same channel.
export type NextAction = "apiKeys" | "blocklist" | "detect" | "retry";

// The next step a person can take after a failure: one line, and the button that takes it, if any.
export interface NextStep {
  text: string;
  action?: NextAction;
}

// A failed channel, as far as its next step depends on it.
export interface FailedChannel {
  channel: ChannelKey;
  // The port its runtime was asked on, for a local channel.
  port?: number;
}

const RETRY_AFTER_LIMIT = "wait a moment, then RETRY.";

// The status of "Provider error: 429" or "Local model error: 500"; the core writes the bare number.
function statusOf(message: string): number | undefined {
  const status = /: (\d{3})$/.exec(message);
  return status ? Number(status[1]) : undefined;
}

// The port a refusal names ("Port 22 is standard blocked"), or the one a local runtime did not answer on.
function portIn(message: string): number | undefined {
  const port = /\b[Pp]ort (\d{1,5})\b/.exec(message);
  return port ? Number(port[1]) : undefined;
}

function runtimeLabel(channel: ChannelKey): string {
  return LOCAL_RUNTIMES.find((runtime) => runtime.id === channel)?.label ?? channel;
}

function statusStep(status: number | undefined, local: boolean): NextStep | undefined {
  if (status === undefined) return undefined;
  const who = local ? "The runtime" : "The provider";
  if (!local && (status === 401 || status === 403)) return { text: "The provider refused the key: check it, or replace it.", action: "apiKeys" };
  if (status === 429) return { text: `${who} is limiting requests: ${RETRY_AFTER_LIMIT}`, action: "retry" };
  if (status >= 500 && status <= 599) return { text: `${who} failed on its side: RETRY.`, action: "retry" };
  return undefined;
}

function blockedStep(message: string): NextStep {
  const port = portIn(message);
  if (port === undefined) return { text: "The Port Director refused this address: see the blocklist.", action: "blocklist" };
  const userBlocked = message.endsWith(PORT_REFUSALS.userBlocked.replace("{port}", String(port)));
  return userBlocked
    ? { text: `Port ${port} is on your blocklist: remove it there to let this channel through.`, action: "blocklist" }
    : { text: `The Port Director blocks port ${port}: see the blocklist.`, action: "blocklist" };
}

function unreachableStep(message: string, where: FailedChannel): NextStep {
  if (!isLocalChannel(where.channel)) return { text: `The provider could not be reached: check the connection, then RETRY.`, action: "retry" };
  const port = portIn(message) ?? where.port;
  const on = port === undefined ? "" : ` on port ${port}`;
  return { text: `Start ${runtimeLabel(where.channel)}${on}, or DETECT LOCAL RUNTIMES.`, action: "detect" };
}

// The next step after a failure. The core's sentence tells the kinds apart (failureKind) and, within
// one kind, the status or the port; a failure with nothing to do about it has none.
export function nextStep(failure: Failure, where: FailedChannel): NextStep | undefined {
  const { kind, message } = failure;
  switch (kind) {
    case "noKey":
      return { text: "Add a key for this model on the profile page.", action: "apiKeys" };
    case "providerError":
      return statusStep(statusOf(message), isLocalChannel(where.channel));
    case "unreachable":
      return unreachableStep(message, where);
    case "blocked":
      return blockedStep(message);
    case "badResponse":
      return { text: "The answer could not be read: RETRY.", action: "retry" };
    case "incomplete":
      return { text: "The answer stopped before its end: RETRY.", action: "retry" };
    case "offline":
      return { text: "Switch the grid to CONNECTED to reach cloud channels." };
    case "noLocalModel":
      return { text: "Start a local runtime, then DETECT LOCAL RUNTIMES.", action: "detect" };
    default:
      return undefined;
  }
}
