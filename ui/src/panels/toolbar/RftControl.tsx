import { Gauge } from "lucide-react";
import { rftLevelInfo } from "../../console/rft";

export function RftControl({ level, onLevel }: { level: number; onLevel(level: number): void }) {
  return (
    <div className="hidden shrink-0 items-center gap-1 text-[9px] text-zinc-400 lg:flex">
      <Gauge size={11} className="text-emerald-400" />
      <span>RFT:</span>
      <span className="font-bold text-emerald-300">LVL {level}</span>
      <input
        type="range"
        min={1}
        max={5}
        step={1}
        value={level}
        aria-label="RFT level (bar)"
        aria-valuetext={`${level} — ${rftLevelInfo(level).modeLabel}`}
        onChange={(event) => onLevel(Number(event.target.value))}
        className="w-14 accent-emerald-500"
      />
    </div>
  );
}
