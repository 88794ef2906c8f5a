import { RotateCcw } from "lucide-react";

// Lit only while the channel's fuse is tripped.
export function TokenResetButton({ blown, onReset }: { blown: boolean; onReset(): void }) {
  return (
    <button
      type="button"
      disabled={!blown}
      onClick={onReset}
      className={`flex items-center justify-center gap-1 rounded border py-0.5 text-[9px] font-bold ${
        blown ? "animate-pulse border-rose-500 bg-rose-500/25 text-rose-200" : "border-zinc-800 text-zinc-400"
      }`}
    >
      <RotateCcw size={9} />
      {" TOKEN RESET"}
    </button>
  );
}
