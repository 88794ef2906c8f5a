import { rftLevelInfo } from "../../console/rft";

const RING = 314;

// A ring lit to level/5 of its length; it glows green from level 4.
export function RftDial({ level, onLevel }: { level: number; onLevel(level: number): void }) {
  const info = rftLevelInfo(level);
  const hot = level >= 4;
  return (
    <div className="flex flex-col items-center gap-1">
      <svg aria-hidden viewBox="0 0 112 112" className="h-28 w-28" style={hot ? { filter: "drop-shadow(0 0 6px rgba(16,185,129,0.8))" } : undefined}>
        <circle cx="56" cy="56" r="50" fill="none" stroke="#1c2128" strokeWidth="6" />
        <circle
          cx="56"
          cy="56"
          r="50"
          fill="none"
          stroke={hot ? "#34d399" : "#10b981"}
          strokeWidth="6"
          strokeLinecap="round"
          strokeDasharray={`${(level / 5) * RING} ${RING}`}
          transform="rotate(-90 56 56)"
          data-testid="rft-arc"
        />
        <text x="56" y="58" textAnchor="middle" className={`font-mono text-[30px] font-bold ${hot ? "fill-emerald-300" : "fill-zinc-100"}`}>
          {level}
        </text>
        <text x="56" y="76" textAnchor="middle" className="fill-zinc-400 font-mono text-[10px] tracking-widest">
          RFT
        </text>
      </svg>
      <span className="text-[10px] font-bold tracking-widest text-emerald-400">{info.modeLabel}</span>
      <input
        type="range"
        min={1}
        max={5}
        step={1}
        value={level}
        aria-label="RFT level"
        aria-valuetext={`${level} — ${info.modeLabel}`}
        onChange={(event) => onLevel(Number(event.target.value))}
        className="w-full accent-emerald-500"
      />
      <p className="text-center text-[9px] leading-snug text-zinc-400">{info.description}</p>
    </div>
  );
}
