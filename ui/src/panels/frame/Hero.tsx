import { Check, ChevronDown, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { browserDeps, type KeyValueStorage } from "../../surroundings/deps";
import { readHeroCollapsed, writeHeroCollapsed } from "../../state/settings";

const PLATFORMS = ["LINUX PLATFORMS", "WINDOWS ENVIRONMENTS", "MAC MINI LOCAL WORKSTATIONS"];

// The dashboard's intro, kept compact so the deck's controls stay on screen; folded, it keeps only its
// first line, and the choice is remembered.
export function Hero({ storage = browserDeps().storage }: { storage?: KeyValueStorage }) {
  const [collapsed, setCollapsed] = useState(() => readHeroCollapsed(storage));
  const flip = () => {
    writeHeroCollapsed(storage, !collapsed);
    setCollapsed(!collapsed);
  };
  return (
    <section aria-label="Introduction" className="flex flex-col gap-1.5">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
        <span className="flex items-center gap-1 rounded-full border border-emerald-800 bg-emerald-950/50 px-2 py-0.5 text-[10px] font-bold text-emerald-400">
          <ShieldCheck size={10} aria-hidden />
          Perimeter Defense Layer Active
        </span>
        <h1 className="font-heading text-base font-bold text-zinc-100">Sovereign Protection for Local AI Agents</h1>
        <button
          type="button"
          aria-expanded={!collapsed}
          aria-controls="hero-details"
          onClick={flip}
          className="ml-auto flex items-center gap-1 rounded px-1 text-[10px] text-zinc-400 hover:text-zinc-200 focus-visible:outline focus-visible:outline-1 focus-visible:outline-emerald-400"
        >
          <ChevronDown size={11} aria-hidden className={`transition-transform ${collapsed ? "-rotate-90" : ""}`} />
          {collapsed ? "SHOW INTRO" : "HIDE INTRO"}
        </button>
      </div>
      {!collapsed && (
        <div id="hero-details" className="flex flex-wrap items-center gap-x-3 gap-y-1">
          <p className="max-w-3xl text-xs text-zinc-400">
            Stop sudden loop overhead allocations, resource drainage, and hidden document context injections. Complete computing terminal governance across
            targets.
          </p>
          <div className="flex flex-wrap gap-2">
            {PLATFORMS.map((platform) => (
              <span key={platform} className="flex items-center gap-1 rounded border border-zinc-800 px-2 py-0.5 text-[9px] font-bold text-zinc-400">
                <Check size={9} aria-hidden className="text-emerald-400" />
                {platform}
              </span>
            ))}
          </div>
        </div>
      )}
    </section>
  );
}
