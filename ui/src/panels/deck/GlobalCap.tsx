import { AlertTriangle } from "lucide-react";
import type { SpendFigures } from "../common/derive";
import { LiveBox } from "../common/LiveBox";

interface Props {
  spend: SpendFigures;
  stopLossCap: number;
  anyBlown: boolean;
  onCap(cap: number): void;
}

function barColour(anyBlown: boolean, fill: number): string {
  if (anyBlown) return "bg-rose-500";
  return fill > 80 ? "bg-amber-500" : "bg-emerald-500";
}

export function GlobalCap({ spend, stopLossCap, anyBlown, onCap }: Props) {
  return (
    <div className="flex flex-col gap-1.5 border-t border-zinc-800 pt-2 text-[10px]">
      <div className="flex items-center gap-1 font-bold text-zinc-300">
        <AlertTriangle size={11} className={anyBlown ? "text-rose-400" : "text-amber-400"} />
        Global System Cap
      </div>
      <label className="flex items-center gap-1 text-zinc-400">
        $
        <input
          type="number"
          min={0}
          step={1}
          value={stopLossCap}
          disabled={anyBlown}
          aria-label="Global cap in US dollars"
          onChange={(event) => onCap(event.target.value === "" ? 0 : Number(event.target.value))}
          className="w-full rounded border border-zinc-700 bg-black px-1 py-0.5 text-zinc-100 disabled:opacity-40"
        />
      </label>
      <LiveBox className="flex h-[13.5px] justify-between text-[9px] text-zinc-400">
        <span>
          {"LIVE SPEND "}
          <span className="text-zinc-400">(BUDGET WINDOW)</span>
        </span>
        <span className={anyBlown ? "text-rose-400" : "text-emerald-400"} data-testid="budget-spend">
          ${spend.budgetWindow.toFixed(4)}
        </span>
      </LiveBox>
      <LiveBox className="h-1.5 overflow-hidden rounded bg-zinc-900">
        <div className={`h-full ${barColour(anyBlown, spend.barFill)}`} style={{ width: `${spend.barFill}%` }} data-testid="spend-bar" />
      </LiveBox>
      <LiveBox className="flex h-[13.5px] justify-between text-[9px] text-zinc-400">
        <span>LIFETIME SPEND</span>
        <span className="text-zinc-300" data-testid="lifetime-spend">
          ${spend.lifetime.toFixed(4)}
        </span>
      </LiveBox>
    </div>
  );
}
