// What kind of failure a message is. The core answers a failure as one sentence; its lead-ins are
// the core's facts (FAILURE_LEAD_INS), so the page tells failures apart here and nowhere else.
import { FAILURE_LEAD_INS, type CoreFailureKind } from "../bridge/commands.generated";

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

// The next step a person can take after a failure of this kind, where there is one.
const NEXT_STEPS: Partial<Record<FailureKind, string>> = {
  noKey: "Add a key for this model on the profile page.",
  offline: "Switch the grid to CONNECTED to reach cloud channels.",
  noLocalModel: "Start a local runtime, then DETECT LOCAL RUNTIMES.",
};

export function nextStep(kind: FailureKind): string | undefined {
  return NEXT_STEPS[kind];
}
