import { CHANNEL_VAULT_PROVIDERS as CORE_VAULT_PROVIDERS, LOCAL_RUNTIME_PORTS } from "../bridge/commands.generated";

// The six model channels, always held and shown in this order. A channel's key is what the console
// sends to the core as `channel` and logs as `model`.

export const CHANNEL_KEYS = ["grok", "claude", "dream", "ollama", "lmstudio", "vllm"] as const;
export type ChannelKey = (typeof CHANNEL_KEYS)[number];

export const HOSTED_CHANNELS = ["grok", "claude", "dream"] as const satisfies readonly ChannelKey[];
export const LOCAL_CHANNELS = ["ollama", "lmstudio", "vllm"] as const satisfies readonly ChannelKey[];
export type HostedChannelKey = (typeof HOSTED_CHANNELS)[number];
export type LocalChannelKey = (typeof LOCAL_CHANNELS)[number];

export type Hue = "emerald" | "cyan" | "amber" | "violet" | "lime" | "sky";

export interface ChannelInfo {
  label: string;
  short: string;
  // The hue's text colour, shade 400, as the page's utility class.
  accent: string;
  hue: Hue;
  busLabel?: string;
}

export const CHANNELS: Readonly<Record<ChannelKey, ChannelInfo>> = {
  grok: { label: "GROK", short: "CH_01 // GROK", accent: "text-emerald-400", hue: "emerald" },
  claude: { label: "CLAUDE", short: "CH_02 // CLAUDE", accent: "text-cyan-400", hue: "cyan" },
  dream: { label: "DREAM_M", short: "CH_03 // DREAM_M", accent: "text-amber-400", hue: "amber" },
  ollama: { label: "OLLAMA", short: "CH_04 // OLLAMA", accent: "text-violet-400", hue: "violet", busLabel: "OLLAMA BUS" },
  lmstudio: {
    label: "LM STUDIO",
    short: "CH_05 // LMSTUDIO",
    accent: "text-lime-400",
    hue: "lime",
    busLabel: "LMSTUDIO BUS",
  },
  vllm: { label: "VLLM", short: "CH_06 // VLLM", accent: "text-sky-400", hue: "sky", busLabel: "VLLM BUS" },
};

// The vault provider whose stored key decides whether a hosted channel shows as keyed: the core's own map.
export const CHANNEL_VAULT_PROVIDERS: Readonly<Record<HostedChannelKey, string>> = CORE_VAULT_PROVIDERS;

// US dollars per token; local channels cost nothing.
export const tokenPriceRates: Readonly<Record<ChannelKey, number>> = {
  grok: 0.000002,
  claude: 0.000003,
  dream: 0.000015,
  ollama: 0,
  lmstudio: 0,
  vllm: 0,
};

// Each local channel's server on its standard port, as the core's scan knows it.
export const DEFAULT_LOCAL_PORTS: Readonly<Record<LocalChannelKey, number>> = {
  ollama: LOCAL_RUNTIME_PORTS.ollama,
  lmstudio: LOCAL_RUNTIME_PORTS.lmstudio,
  vllm: LOCAL_RUNTIME_PORTS.vllm,
};

// Vault provider names the console offers and asks hints for, in this order. The two local entries
// hold a runtime's endpoint URL instead of a key.
export const KEY_PROVIDERS = [
  "openai",
  "anthropic",
  "grok",
  "google",
  "mistral",
  "deepseek",
  "ollama",
  "lmstudio",
  "wandb",
] as const;
export type KeyProvider = (typeof KEY_PROVIDERS)[number];

// Holds the SIEM webhook's authorization value in the vault.
export const SIEM_WEBHOOK_PROVIDER = "siem_webhook";

export function isChannelKey(value: string): value is ChannelKey {
  return (CHANNEL_KEYS as readonly string[]).includes(value);
}

export function isLocalChannel(key: ChannelKey): key is LocalChannelKey {
  return (LOCAL_CHANNELS as readonly string[]).includes(key);
}
