import { groupedTokens } from "../common/derive";
import { LiveBox } from "../common/LiveBox";

export function TokenBox({ tokens, active }: { tokens: number; active: boolean }) {
  return (
    <div className="rounded border border-zinc-800 bg-black/50 py-1 text-center">
      <LiveBox className={`h-5 text-sm font-bold tabular-nums ${active ? "text-zinc-100" : "text-zinc-400"}`} data-testid="tokens">
        {groupedTokens(tokens)}
      </LiveBox>
      <div className="text-[8px] tracking-widest text-zinc-400">Tokens</div>
    </div>
  );
}
