import { groupedTokens } from "../common/derive";

export function TokenBox({ tokens, active }: { tokens: number; active: boolean }) {
  return (
    <div className="rounded border border-zinc-800 bg-black/50 py-1 text-center">
      <div className={`text-sm font-bold tabular-nums ${active ? "text-zinc-100" : "text-zinc-400"}`} data-testid="tokens">
        {groupedTokens(tokens)}
      </div>
      <div className="text-[8px] tracking-widest text-zinc-400">Tokens</div>
    </div>
  );
}
