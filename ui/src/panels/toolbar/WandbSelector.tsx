import { Radio } from "lucide-react";
import type { WandbMode } from "../common/frameContext";

const ICON_TONE = ["text-zinc-400", "text-amber-400", "animate-pulse text-rose-400"];
const SELECTED = ["bg-zinc-600 text-zinc-100", "bg-amber-500 text-black", "bg-rose-500 text-white"];

export function WandbSelector({ mode, onMode }: { mode: WandbMode; onMode(mode: number): void }) {
  return (
    <div className="hidden shrink-0 items-center gap-1 text-[9px] sm:flex">
      <Radio size={11} className={ICON_TONE[mode]} />
      <span className="text-zinc-400">W&B</span>
      {["OFF", "LOC", "LIVE"].map((text, index) => (
        <button
          key={text}
          type="button"
          aria-pressed={mode === index}
          onClick={() => onMode(index)}
          className={`rounded px-1 py-0.5 font-bold ${mode === index ? SELECTED[index] : "text-zinc-400 hover:text-zinc-300"}`}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
