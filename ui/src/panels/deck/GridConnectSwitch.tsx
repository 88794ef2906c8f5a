export function GridConnectSwitch({ connected, onFlip }: { connected: boolean; onFlip(): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={connected}
      onClick={onFlip}
      title={
        connected
          ? "Grid Connect: Connected — cloud channels active. Click to go Sovereign."
          : "Grid Connect: Sovereign — cloud channels offline, local channels only. Click to reconnect."
      }
      className="flex items-center gap-2 text-[10px] font-bold tracking-wider"
    >
      <span className={connected ? "text-emerald-400" : "text-slate-400"}>{connected ? "CONNECTED" : "SOVEREIGN"}</span>
      <span className={`relative h-4 w-8 rounded-full border ${connected ? "border-emerald-600 bg-emerald-950" : "border-slate-700 bg-zinc-900"}`}>
        <span
          className={`absolute top-0.5 h-2.5 w-2.5 rounded-full ${
            connected ? "right-0.5 bg-emerald-400 shadow-[0_0_8px_rgba(16,185,129,0.9)]" : "left-0.5 bg-slate-500"
          }`}
        />
      </span>
    </button>
  );
}
