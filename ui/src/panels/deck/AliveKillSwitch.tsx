// Knob left while alive; right, rose and pulsing once killed. A click kills or revives.
export function AliveKillSwitch({ active, label, onKill, onRevive }: { active: boolean; label: string; onKill(): void; onRevive(): void }) {
  return (
    <div className="flex items-center justify-center gap-1 text-[8px] font-bold tracking-wider">
      <span className={active ? "text-emerald-400" : "text-zinc-400"}>ALIVE</span>
      <button
        type="button"
        role="switch"
        aria-checked={!active}
        aria-label={active ? `Kill ${label}` : `Revive ${label}`}
        onClick={active ? onKill : onRevive}
        className={`relative h-4 w-8 rounded-full border ${active ? "border-zinc-700 bg-zinc-900" : "border-rose-600 bg-rose-950"}`}
      >
        <span
          className={`absolute top-0.5 h-2.5 w-2.5 rounded-full ${
            active ? "left-0.5 bg-zinc-500" : "right-0.5 animate-pulse bg-rose-500 shadow-[0_0_8px_rgba(244,63,94,0.9)]"
          }`}
        />
      </button>
      <span className={active ? "text-zinc-400" : "text-rose-400"}>KILL</span>
    </div>
  );
}
