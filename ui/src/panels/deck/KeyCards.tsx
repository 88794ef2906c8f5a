import { KeyRound } from "lucide-react";
import type { KeyHintMap } from "../common/derive";
import { maskHint } from "../common/derive";
import { TEXT } from "../common/palette";
import { cardLabel } from "../common/vaultLabels";

export function KeyCards({ hints }: { hints: KeyHintMap }) {
  const entries = Object.entries(hints);
  if (entries.length === 0) return <p className="text-[10px] text-zinc-400">No keys in vault — add via Profile page</p>;
  return (
    <div className="grid grid-cols-2 gap-2 md:grid-cols-3 xl:grid-cols-5">
      {entries.map(([provider, hint]) => {
        const { label, tone } = cardLabel(provider);
        return (
          <div key={provider} className="flex items-center gap-2 rounded border border-zinc-800 bg-black/40 px-2 py-1 text-[10px]" data-testid="key-card">
            <KeyRound size={10} className={TEXT[tone]} />
            <span className={`font-bold ${TEXT[tone]}`}>{label}:</span>
            <span className="truncate text-zinc-400">{maskHint(hint)}</span>
          </div>
        );
      })}
    </div>
  );
}
