import { KeyRound, Cable } from "lucide-react";
import { shortKey } from "../../console/identity";
import { CHANNELS, isLocalChannel, type ChannelKey } from "../../state/channels";
import type { ChannelState } from "../../state/types";
import type { ChannelHealth } from "../common/derive";
import { TEXT } from "../common/palette";

function modelTooltip(models: readonly string[]): string {
  return models.length > 1 ? `Loaded: ${models.join(", ")}` : models[0];
}

type HeadingFields = Pick<ChannelState, "active" | "localPort" | "localModels" | "publicKey">;

// Takes only the fields it shows, so that a streaming answer (which changes the channel every frame)
// does not render it again.
// A hosted channel's key state, unless its last turn failed: then that, until the next SEND or RETRY.
function hostedMark(ready: boolean, health: ChannelHealth): { tone: string; dot: string; text: string } {
  if (health === "failed" || health === "cut") return { tone: "text-rose-300", dot: "bg-rose-500", text: health === "failed" ? " FAILED" : " CUT" };
  return ready
    ? { tone: "text-emerald-400", dot: "animate-pulse bg-emerald-400", text: " LIVE" }
    : { tone: "text-amber-400", dot: "bg-amber-400", text: " NO KEY" };
}

export function StripHeading({ channelKey, ready, health, ...channel }: HeadingFields & { channelKey: ChannelKey; ready: boolean; health: ChannelHealth }) {
  const info = CHANNELS[channelKey];
  const local = isLocalChannel(channelKey);
  const models = channel.localModels ?? [];
  const mark = hostedMark(ready, health);
  return (
    <div className="flex min-h-[64px] flex-col gap-0.5 text-[10px] leading-tight">
      {local && channel.active && (
        <span className={`flex items-center gap-1 ${TEXT[info.hue]}`}>
          <Cable size={10} className="animate-pulse" />
          {info.busLabel}
        </span>
      )}
      <span className={`font-bold tracking-wider ${channel.active ? TEXT[info.hue] : "text-rose-400"}`}>
        {info.short}
        {local && <span className="text-zinc-400">:{channel.localPort}</span>}
      </span>
      {local && models.length > 0 && (
        <span className="truncate text-zinc-400" title={modelTooltip(models)}>
          {models[0]}
          {models.length > 1 && ` +${models.length - 1}`}
        </span>
      )}
      {channel.active && channel.publicKey && (
        <span className="flex items-center gap-1 text-zinc-400" title="Agent identity signature key">
          <KeyRound size={9} />
          {shortKey(channel.publicKey)}
        </span>
      )}
      {channel.active && !local && (
        <span className={`flex items-center gap-1 ${mark.tone}`} data-testid="key-mark">
          <span className={`h-1.5 w-1.5 rounded-full ${mark.dot}`} />
          {mark.text}
        </span>
      )}
    </div>
  );
}
