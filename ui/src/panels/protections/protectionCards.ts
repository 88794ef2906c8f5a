import {
  AudioLines,
  BadgeCheck,
  Cable,
  CircuitBoard,
  EyeOff,
  Gauge,
  Globe,
  History,
  KeyRound,
  type LucideIcon,
  Network,
  Radar,
  Radio,
  ScanSearch,
  ShieldBan,
  Wallet,
} from "lucide-react";
import type { Tone } from "../common/palette";

export interface ProtectionCardInfo {
  title: string;
  accent: Extract<Tone, "cyan" | "emerald" | "amber" | "rose" | "sky">;
  icon: LucideIcon;
  text: string;
}

export const PROTECTION_CARDS: readonly ProtectionCardInfo[] = [
  {
    title: "GRID CONNECT",
    accent: "cyan",
    icon: Globe,
    text: "Connected runs the three hosted channels against their providers. Sovereign refuses every automatic outbound call — hosted dispatch, W&B LIVE streaming and the SIEM webhook — before the request is even built. Local channels are untouched. Manual actions such as a webhook test are not blocked, and signing in still needs a connection.",
  },
  {
    title: "CHANNEL TALKBACK",
    accent: "cyan",
    icon: AudioLines,
    text: "Hold to talk. The audio is transcribed on this machine by the on-device speech model — never streamed, stored or logged. The transcript lands in the composer and passes the injection shield like typed text. A failed recording types nothing.",
  },
  {
    title: "TOKEN CIRCUIT BREAKER",
    accent: "emerald",
    icon: CircuitBoard,
    text: "A dollar cap per channel meters the tokens the provider reports. Crossing it pauses that channel and lights TOKEN RESET while the others keep running. A reset counts from zero again; the global cap sits on top of every channel.",
  },
  {
    title: "NETWORK PORT DIRECTOR",
    accent: "emerald",
    icon: Network,
    text: "Every request sent for a channel is checked against the port blocklist in the core before the socket opens, and again on every redirect. Ports such as SSH (22) and SMTP (25, 465, 587) are refused. It governs the console's own traffic, not the system's, and needs no administrator rights.",
  },
  {
    title: "MASTER API KEY MASKING",
    accent: "emerald",
    icon: KeyRound,
    text: "Keys live in the operating system's credential store. The core reads a key only at the moment it dispatches; the window only ever shows a masked hint and has no way to reveal a key.",
  },
  {
    title: "MUTE / SOLO CHANNEL CONTROLS",
    accent: "cyan",
    icon: EyeOff,
    text: "Mute hides a channel's output while it keeps running and metering. Pause holds it. Kill stops it and unloads a local model. Solo singles one channel out on the deck.",
  },
  {
    title: "AGENTIC ENVIRONMENT DETECTION",
    accent: "cyan",
    icon: Radar,
    text: "One click probes the local ports of Ollama, LM Studio, vLLM and Text Gen WebUI, lists their models, and reads .env files for keys to vault. Provider balances cannot be detected, so the console meters tokens as they are spent.",
  },
  {
    title: "AUTOMATED STOP-LOSS BUDGET CAP",
    accent: "cyan",
    icon: Wallet,
    text: "Per-channel caps pause single models; the global cap freezes every channel when the session spend reaches it.",
  },
  {
    title: "RFT PERFORMANCE SLIDER",
    accent: "amber",
    icon: Gauge,
    text: "Levels 1–2 for cheap, fast answers; levels 3–5 for deeper validation.",
  },
  {
    title: "W&B TELEMETRY STREAM",
    accent: "rose",
    icon: Radio,
    text: "Position 1 logs usage locally. Position 2 streams batched traces to your W&B project with the key in the vault. OFF queues and sends nothing. The local run log is separate.",
  },
  {
    title: "CONTEXT INJECTION SHIELD",
    accent: "amber",
    icon: ScanSearch,
    text: "The prompt is scanned in memory before it leaves: homoglyphs are normalised, zero-width characters stripped, and known bypass phrases and hidden base64 payloads flagged and logged as threats.",
  },
  {
    title: "AGENT IDENTITY BADGING",
    accent: "sky",
    icon: BadgeCheck,
    text: "Each hosted channel gets an Ed25519 key pair at start, and its requests are signed with it.",
  },
  {
    title: "CHANNEL ROLLBACK",
    accent: "sky",
    icon: History,
    text: "A five-step undo per channel, in memory only. It cleans the strip, refunds nothing and never touches the log, which holds no prompt or response text.",
  },
  {
    title: "SIEM WEBHOOK",
    accent: "amber",
    icon: Cable,
    text: "A Splunk HEC, Datadog or generic JSON webhook receives every injection attempt and blocked port as it happens. Its optional authorization value lives in the credential store.",
  },
  {
    title: "CUSTOM PORT BLOCKLIST",
    accent: "amber",
    icon: ShieldBan,
    text: "Your own ports, refused on top of the built-in list by the same check before any connection is made.",
  },
];
