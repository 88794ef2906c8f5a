import type { Tone } from "./palette";

interface VaultLabel {
  label: string;
  tone: Tone;
}

// The toolbar's vault popover.
const POPOVER: Readonly<Record<string, VaultLabel>> = {
  openai: { label: "OpenAI", tone: "emerald" },
  anthropic: { label: "Anthropic", tone: "cyan" },
  grok: { label: "Grok xAI", tone: "amber" },
  google: { label: "Google", tone: "sky" },
  mistral: { label: "Mistral", tone: "orange" },
  deepseek: { label: "DeepSeek", tone: "rose" },
  ollama: { label: "Ollama", tone: "slate" },
  lmstudio: { label: "LM Studio", tone: "slate" },
  wandb: { label: "W&B", tone: "rose" },
};

// The key cards under the deck.
const CARD: Readonly<Record<string, VaultLabel>> = {
  openai: { label: "OPENAI SECRET", tone: "emerald" },
  anthropic: { label: "ANTHROPIC CORE", tone: "cyan" },
  grok: { label: "GROK LINK VECTOR", tone: "amber" },
  google: { label: "GOOGLE GEMINI", tone: "sky" },
  mistral: { label: "MISTRAL AI", tone: "orange" },
  deepseek: { label: "DEEPSEEK", tone: "rose" },
  ollama: { label: "OLLAMA LOCAL", tone: "slate" },
  lmstudio: { label: "LM STUDIO LOCAL", tone: "slate" },
  wandb: { label: "W&B TELEMETRY", tone: "rose" },
};

export function popoverLabel(provider: string): VaultLabel {
  return POPOVER[provider] ?? { label: provider, tone: "slate" };
}

export function cardLabel(provider: string): VaultLabel {
  return CARD[provider] ?? { label: provider.toUpperCase(), tone: "slate" };
}
