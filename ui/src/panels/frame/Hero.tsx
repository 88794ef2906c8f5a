import { Check, ShieldCheck } from "lucide-react";

const PLATFORMS = ["LINUX PLATFORMS", "WINDOWS ENVIRONMENTS", "MAC MINI LOCAL WORKSTATIONS"];

export function Hero() {
  return (
    <section className="flex flex-col items-start gap-2 py-2">
      <span className="flex items-center gap-1 rounded-full border border-emerald-800 bg-emerald-950/50 px-2 py-0.5 text-[10px] font-bold text-emerald-400">
        <ShieldCheck size={10} />
        Perimeter Defense Layer Active
      </span>
      <h1 className="font-heading text-2xl font-bold text-zinc-100">Sovereign Protection for Local AI Agents</h1>
      <p className="max-w-3xl text-xs text-zinc-400">
        Stop sudden loop overhead allocations, resource drainage, and hidden document context injections. Complete computing terminal governance across targets.
      </p>
      <div className="flex flex-wrap gap-2">
        {PLATFORMS.map((platform) => (
          <span key={platform} className="flex items-center gap-1 rounded border border-zinc-800 px-2 py-0.5 text-[9px] font-bold text-zinc-400">
            <Check size={9} className="text-emerald-400" />
            {platform}
          </span>
        ))}
      </div>
    </section>
  );
}
