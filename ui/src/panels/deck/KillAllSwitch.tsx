// The knob sits right and glows rose once no channel is active. A click always kills everything.
export function KillAllSwitch({ noneActive, onKillAll }: { noneActive: boolean; onKillAll(): void }) {
  return (
    <button type="button" role="switch" aria-checked={noneActive} onClick={onKillAll} className="flex items-center gap-2 text-[10px] font-bold tracking-wider">
      <span className={noneActive ? "text-rose-400" : "text-zinc-400"}>KILL ALL</span>
      <span className={`relative h-4 w-8 rounded-full border ${noneActive ? "border-rose-600 bg-rose-950" : "border-zinc-700 bg-zinc-900"}`}>
        <span
          className={`absolute top-0.5 h-2.5 w-2.5 rounded-full ${
            noneActive ? "right-0.5 bg-rose-500 shadow-[0_0_8px_rgba(244,63,94,0.9)]" : "left-0.5 bg-zinc-500"
          }`}
        />
      </span>
    </button>
  );
}
