// The line under a failed answer that names the next step, with the button that takes it: the
// profile's API keys or its port blocklist, a new detection of local runtimes, or RETRY.
import { useContext, useSyncExternalStore } from "react";
import { canRetry } from "../../console/sending";
import { CHANNELS, isChannelKey, type ChannelKey } from "../../state/channels";
import { failureOf, nextStep, type NextAction } from "../../state/failure";
import { ERROR_PREFIX } from "../../state/runAnswers";
import type { ConsoleState } from "../../state/types";
import { ConsoleContext } from "./consoleContext";
import { SMALL_BUTTON } from "./CopyButton";
import { FrameContext, type FrameValues } from "./frameContext";

// The profile page's sections a next step leads to, by their accessible names.
const PROFILE_SECTIONS: Readonly<Record<"apiKeys" | "blocklist", string>> = {
  apiKeys: "API Keys",
  blocklist: "Custom Port Blocklist",
};

const ACTION_LABELS: Readonly<Record<NextAction, string>> = {
  apiKeys: "API KEYS",
  blocklist: "BLOCKLIST",
  detect: "DETECT",
  retry: "RETRY",
};

// How long a section is waited for: the profile page loads on first use.
const REVEAL_WITHIN_MS = 10_000;

// Brings the section into view once the profile page shows it, opens it when it is folded, and puts
// the focus on it, so the step lands where the work is.
function revealSection(label: string): void {
  const find = () => document.querySelector<HTMLElement>(`section[aria-label="${label}"]`);
  const reveal = (section: HTMLElement) => {
    const first = section.querySelector<HTMLElement>("button, input");
    if (first?.getAttribute("aria-expanded") === "false") first.click();
    section.scrollIntoView?.({ block: "start" });
    first?.focus();
  };
  const observer = new MutationObserver(() => {
    const section = find();
    if (!section) return;
    observer.disconnect();
    clearTimeout(giveUp);
    reveal(section);
  });
  observer.observe(document.body, { childList: true, subtree: true });
  const giveUp = setTimeout(() => observer.disconnect(), REVEAL_WITHIN_MS);
}

// The profile is for a signed-in user: without one, the sign-in comes first and the page after it
// (the section is then the person's to open: a sign-in takes as long as it takes).
export function openProfileSection(frame: Pick<FrameValues, "user" | "navigate" | "requestSignIn">, section: keyof typeof PROFILE_SECTIONS): void {
  if (!frame.user) {
    frame.requestSignIn("profile");
    return;
  }
  revealSection(PROFILE_SECTIONS[section]);
  frame.navigate("profile");
}

interface Shown {
  port?: number;
  retryable: boolean;
}

const noSubscription = () => () => undefined;

// What the line needs of the console: the local port, and whether RETRY can resend the task whose
// failure this is (the channel still shows it, and nothing refuses a send). Read as one string, so a
// stream on another strip does not render the line again.
function useShown(channel: ChannelKey, message: string): Shown {
  const console = useContext(ConsoleContext);
  const snapshot = useSyncExternalStore(console?.subscribe ?? noSubscription, () => {
    const state = console?.getState();
    if (!state) return "|";
    return `${state.channels[channel].localPort ?? ""}|${showsFailure(state, channel, message) && canRetry(state, channel) ? "retry" : ""}`;
  });
  const [port, retry] = snapshot.split("|");
  return { port: port === "" ? undefined : Number(port), retryable: retry === "retry" };
}

function showsFailure(state: ConsoleState, channel: ChannelKey, message: string): boolean {
  return state.channels[channel].failure?.message === message;
}

interface Props {
  // The failure as shown: the core's message, with or without the "[error] " mark.
  text: string;
  channel: string;
  // Inside the compare dialog the profile's buttons are left out: the page they open is behind it.
  inDialog?: boolean;
}

export function NextStepLine({ text, channel, inDialog = false }: Props) {
  const message = text.startsWith(ERROR_PREFIX) ? text.slice(ERROR_PREFIX.length) : text;
  const key = isChannelKey(channel) ? channel : "grok";
  const shown = useShown(key, message);
  const console = useContext(ConsoleContext);
  const frame = useContext(FrameContext);
  if (!isChannelKey(channel)) return null;
  const step = nextStep(failureOf(message), { channel, port: shown.port });
  const run = (action: NextAction): (() => void) | undefined => {
    if (action === "retry") return shown.retryable && console ? () => void console.retryChannel(channel) : undefined;
    if (action === "detect") return console ? () => void console.detectLocalNow() : undefined;
    return frame && !inDialog ? () => openProfileSection(frame, action) : undefined;
  };
  const actions = [step?.action, "retry" as const].filter((action, index, all): action is NextAction => action !== undefined && all.indexOf(action) === index);
  const buttons = actions.map((action) => ({ action, onClick: run(action) })).filter((button) => button.onClick !== undefined);
  if (!step && buttons.length === 0) return null;
  return (
    <div className="mt-0.5 flex flex-wrap items-center gap-1" data-testid="next-step-line">
      {step && (
        <p className="min-w-0 flex-1 text-[9px] leading-snug text-zinc-200" data-testid="next-step">
          {step.text}
        </p>
      )}
      {buttons.map(({ action, onClick }) => (
        <button
          key={action}
          type="button"
          onClick={onClick}
          title={action === "retry" ? `Send ${CHANNELS[channel].label} its last task again` : undefined}
          className={`${SMALL_BUTTON} border-rose-700 text-rose-200 hover:bg-rose-500/10`}
        >
          {ACTION_LABELS[action]}
        </button>
      ))}
    </div>
  );
}
