import { EyeOff, Loader2 } from "lucide-react";
import type { ChannelState } from "../../state/types";

// The channel's last answer, fixed at 64 pixels.
export function OutputBox({ channel }: { channel: ChannelState }) {
  if (channel.lastResponse === undefined && !channel.awaiting) return null;
  let body;
  if (channel.muted) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-0.5 text-[9px] text-zinc-400">
        <EyeOff size={12} />
        <span>OUTPUT HIDDEN</span>
        <span className="text-zinc-400">STILL RUNNING</span>
      </div>
    );
  } else if (channel.awaiting) {
    body = (
      <div className="flex h-full items-center justify-center gap-1 text-[9px] text-zinc-400">
        <Loader2 size={11} className="animate-spin" />
        THINKING…
      </div>
    );
  } else {
    body = <p className="whitespace-pre-wrap break-words text-[10px] leading-snug text-zinc-300">{channel.lastResponse}</p>;
  }
  return (
    <div className="h-16 overflow-y-auto rounded border border-zinc-800 bg-black/60 p-1" data-testid="output">
      {body}
    </div>
  );
}
