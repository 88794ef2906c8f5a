// Whether answers are shown as they are written, or each in one piece when it is complete.
export function StreamSwitch({ streaming, onFlip }: { streaming: boolean; onFlip(): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={streaming}
      aria-label="STREAM ANSWERS"
      onClick={onFlip}
      title={streaming ? "Answers appear as they are written. Click to wait for whole answers." : "Answers appear when complete. Click to stream them."}
      className="flex items-center gap-2 text-[10px] font-bold tracking-wider"
    >
      <span className={streaming ? "text-emerald-400" : "text-slate-400"}>STREAM ANSWERS</span>
      <span className={`relative h-4 w-8 rounded-full border ${streaming ? "border-emerald-600 bg-emerald-950" : "border-slate-700 bg-zinc-900"}`}>
        <span className={`absolute top-0.5 h-2.5 w-2.5 rounded-full ${streaming ? "right-0.5 bg-emerald-400" : "left-0.5 bg-slate-500"}`} />
      </span>
    </button>
  );
}
