import { Pause, Play } from "lucide-react";

// A pause button on an active channel, a plate on a killed one.
export function PauseControl({ active, paused, onToggle }: { active: boolean; paused: boolean; onToggle(): void }) {
  if (!active) {
    return <div className="rounded border border-rose-900 bg-rose-950/40 py-0.5 text-center text-[9px] font-bold text-rose-400">KILLED</div>;
  }
  return (
    <button
      type="button"
      onClick={onToggle}
      className={`flex items-center justify-center gap-1 rounded border py-0.5 text-[9px] font-bold ${
        paused ? "border-emerald-600 text-emerald-300" : "border-amber-700 text-amber-300"
      }`}
    >
      {paused ? <Play size={9} /> : <Pause size={9} />}
      {paused ? " RESUME" : " PAUSE"}
    </button>
  );
}
