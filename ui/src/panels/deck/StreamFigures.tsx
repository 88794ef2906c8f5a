import type { ChannelState } from "../../state/types";
import { LiveBox } from "../common/LiveBox";

// Time to first token and tokens per second of the channel's last answer, once known.
export function StreamFigures({ channel }: { channel: Pick<ChannelState, "firstTokenMs" | "tokensPerSecond"> }) {
  const { firstTokenMs, tokensPerSecond } = channel;
  if (firstTokenMs === undefined && tokensPerSecond === undefined) return null;
  return (
    <LiveBox className="flex h-[13.5px] justify-between text-[9px] tabular-nums text-zinc-400" data-testid="stream-figures">
      <span title="Time to first token">{firstTokenMs === undefined ? "" : `TTFT ${firstTokenMs} ms`}</span>
      <span title="Tokens per second after the first">{tokensPerSecond === undefined ? "" : `${tokensPerSecond.toFixed(1)} tok/s`}</span>
    </LiveBox>
  );
}
