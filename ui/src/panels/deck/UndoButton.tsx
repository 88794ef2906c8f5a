import { Undo2 } from "lucide-react";

export function UndoButton({ disabled, onUndo }: { disabled: boolean; onUndo(): void }) {
  return (
    <button
      type="button"
      title="Undo last turn — clears it from this strip, does not un-bill spent tokens"
      disabled={disabled}
      onClick={onUndo}
      className="flex items-center justify-center gap-1 rounded border border-sky-900 py-0.5 text-[9px] text-sky-300 hover:bg-sky-500/10 disabled:opacity-30"
    >
      <Undo2 size={9} />
      {" UNDO"}
    </button>
  );
}
