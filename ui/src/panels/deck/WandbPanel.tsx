import { Radio } from "lucide-react";
import type { WandbMode } from "../common/frameContext";

const CAPTIONS = ["Dead switch — zero footprint", "Local logs only", "Live telemetry to cloud"];
const MODE_TONE = ["text-zinc-400", "text-amber-400", "animate-pulse text-rose-400"];
const SELECTED = ["bg-zinc-600 text-zinc-100", "bg-amber-500 text-black", "bg-rose-500 text-white"];

export function WandbPanel({ mode, onMode }: { mode: WandbMode; onMode(mode: number): void }) {
  return (
    <div className="flex flex-col gap-1.5 border-t border-zinc-800 pt-2">
      <div className={`flex items-center gap-1 text-[10px] font-bold ${MODE_TONE[mode]}`}>
        <Radio size={11} />
        W&B
      </div>
      <div className="grid grid-cols-3 gap-1">
        {["OFF", "LOCAL", "LIVE"].map((text, index) => (
          <button
            key={text}
            type="button"
            aria-pressed={mode === index}
            onClick={() => onMode(index)}
            className={`rounded py-0.5 text-[9px] font-bold ${mode === index ? SELECTED[index] : "border border-zinc-800 text-zinc-400"}`}
          >
            {text}
          </button>
        ))}
      </div>
      <p className="text-[9px] text-zinc-400">{CAPTIONS[mode]}</p>
    </div>
  );
}
