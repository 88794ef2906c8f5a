import { OctagonAlert, RotateCcw } from "lucide-react";
import { globalCapTripped } from "../../console/fuses";
import { useConsoleSelector } from "../common/consoleContext";

// Deck-wide, so only for the global cap: a channel's own cap speaks on its strip.
export function StopLossBanner({ onResetAll }: { onResetAll(): void }) {
  const global = useConsoleSelector((state) => state.anyBlown && globalCapTripped(state.channels));
  if (!global) return null;
  return (
    <div role="alert" className="flex items-center gap-3 rounded-md border border-rose-500 bg-rose-950/50 px-3 py-2 text-[11px] text-rose-200">
      <OctagonAlert size={16} className="shrink-0 animate-pulse text-rose-400" />
      <p className="flex-1">
        STOP-LOSS TRIPWIRE — Budget cap reached. Affected channels paused in place. Reset individually via channel strip or all at once.
      </p>
      <button type="button" onClick={onResetAll} className="flex shrink-0 items-center gap-1 rounded border border-rose-400 bg-rose-500/30 px-2 py-1 font-bold text-rose-100">
        <RotateCcw size={11} />
        {" RESET ALL"}
      </button>
    </div>
  );
}
