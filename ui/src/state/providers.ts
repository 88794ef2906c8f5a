// The key providers as the profile page shows them, in the console's provider order.
import { KEY_PROVIDERS, type KeyProvider } from "./channels";

export interface ProviderInfo {
  label: string;
  kind: "cloud" | "local";
  // Utility classes of the provider's accent: chip text and border.
  accent: string;
  placeholder: string;
}

const BULLETS = "••••••••";

export const PROVIDER_INFO: Readonly<Record<KeyProvider, ProviderInfo>> = {
  openai: { label: "OpenAI", kind: "cloud", accent: "text-emerald-400 border-emerald-700", placeholder: `sk-proj-${BULLETS}` },
  anthropic: { label: "Anthropic", kind: "cloud", accent: "text-cyan-400 border-cyan-700", placeholder: `sk-ant-${BULLETS}` },
  grok: { label: "Grok (xAI)", kind: "cloud", accent: "text-amber-400 border-amber-700", placeholder: `xai-${BULLETS}` },
  google: { label: "Google Gemini", kind: "cloud", accent: "text-sky-400 border-sky-700", placeholder: `AIza${BULLETS}` },
  mistral: { label: "Mistral AI", kind: "cloud", accent: "text-orange-400 border-orange-700", placeholder: BULLETS },
  deepseek: { label: "DeepSeek", kind: "cloud", accent: "text-rose-400 border-rose-700", placeholder: `sk-${BULLETS}` },
  ollama: { label: "Ollama (Local)", kind: "local", accent: "text-violet-400 border-violet-700", placeholder: "http://localhost:11434" },
  lmstudio: { label: "LM Studio (Local)", kind: "local", accent: "text-lime-400 border-lime-700", placeholder: "http://localhost:1234" },
  wandb: { label: "Weights & Biases", kind: "cloud", accent: "text-rose-400 border-rose-700", placeholder: "Key from wandb.ai/authorize" },
};

export { KEY_PROVIDERS, type KeyProvider };

export function isKeyProvider(id: string): id is KeyProvider {
  return (KEY_PROVIDERS as readonly string[]).includes(id);
}

export function isLocalProvider(id: string): boolean {
  return isKeyProvider(id) && PROVIDER_INFO[id].kind === "local";
}

// The provider label for a server id, or the id itself.
export function serverLabel(id: string): string {
  return isKeyProvider(id) ? PROVIDER_INFO[id].label : id;
}
