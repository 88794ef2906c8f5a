// The RFT level sets every dispatch's answer budget and the validation pulse.
import { MAX_TOKENS_CAP } from "../bridge/commands.generated";

export interface RftLevelInfo {
  modeLabel: "ECONOMY" | "BALANCED" | "INTENSIVE";
  // The answer budget as the core sends it: the level's own never goes past the core's cap.
  maxTokens: number;
  // Every `everyMs` the live channels flash "VALIDATING" for `lastingMs`; none below level 3.
  pulse?: { everyMs: number; lastingMs: number };
  description: string;
}

export const MIN_RFT_LEVEL = 1;
export const MAX_RFT_LEVEL = 5;

const ECONOMY = "Lightweight fast inference path — minimal validator overhead.";
const BALANCED = "Balanced efficiency stream throttling matching validation passes.";
const INTENSIVE = "Intensive multi-model verification swarm — maximum scrutiny before disk writes.";

function pulseFor(level: number): RftLevelInfo["pulse"] {
  return level >= 3 ? { everyMs: 5000 + (level - 2) * 1500, lastingMs: (level - 2) * 700 } : undefined;
}

const sent = (budget: number): number => Math.min(budget, MAX_TOKENS_CAP);

export const RFT_LEVELS: Readonly<Record<number, RftLevelInfo>> = {
  1: { modeLabel: "ECONOMY", maxTokens: sent(200), description: ECONOMY },
  2: { modeLabel: "ECONOMY", maxTokens: sent(200), description: ECONOMY },
  3: { modeLabel: "BALANCED", maxTokens: sent(400), pulse: pulseFor(3), description: BALANCED },
  4: { modeLabel: "INTENSIVE", maxTokens: sent(700), pulse: pulseFor(4), description: INTENSIVE },
  5: { modeLabel: "INTENSIVE", maxTokens: sent(1000), pulse: pulseFor(5), description: INTENSIVE },
};

// Out-of-range levels are pulled into 1..5 and fractions rounded; a value that is not a number gives
// undefined so the caller keeps its level.
export function clampRftLevel(level: number): number | undefined {
  if (Number.isNaN(level)) return undefined;
  return Math.min(MAX_RFT_LEVEL, Math.max(MIN_RFT_LEVEL, Math.round(level)));
}

export function rftLevelInfo(level: number): RftLevelInfo {
  return RFT_LEVELS[clampRftLevel(level) ?? 3];
}
