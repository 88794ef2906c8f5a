import { ChevronUp, Maximize2 } from "lucide-react";
import { shortcutProps } from "../common/shortcuts";

export function CollapseButton({ minimized, onFlip }: { minimized: boolean; onFlip(): void }) {
  return (
    <button
      type="button"
      {...shortcutProps("minimize", minimized ? "Expand the console" : "Minimize to the toolbar")}
      onClick={onFlip}
      className="flex shrink-0 items-center gap-1 rounded border border-zinc-700 px-2 py-1 text-[10px] font-bold text-zinc-300 hover:border-emerald-700"
    >
      {minimized ? <Maximize2 size={11} /> : <ChevronUp size={11} />}
      {minimized ? " OPEN" : " MINIMIZE"}
    </button>
  );
}
