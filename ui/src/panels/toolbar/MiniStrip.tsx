import { Pause, Play, X } from "lucide-react";
import { memo } from "react";
import { CHANNELS, type ChannelKey } from "../../state/channels";
import type { ChannelState } from "../../state/types";
import { compactTokens, type StripFacts } from "../common/derive";
import { LiveBox } from "../common/LiveBox";

// What a chip shows of its channel.
export type MiniChannel = Pick<ChannelState, "active" | "paused" | "tokens">;

interface Props {
  channelKey: ChannelKey;
  channel: MiniChannel;
  facts: StripFacts;
  onPause(): void;
  onKill(): void;
}

function frameClass(channel: MiniChannel, facts: StripFacts): string {
  if (facts.blown) return "border-rose-500";
  if (!channel.active) return "border-rose-800";
  return channel.paused || !facts.ready ? "border-amber-700" : "border-emerald-700";
}

function countClass(channel: MiniChannel, facts: StripFacts, accent: string): string {
  if (facts.blown) return "animate-pulse text-rose-400";
  if (!channel.active) return "text-rose-400";
  return channel.paused ? "text-amber-400" : accent;
}

export function MiniStrip({ channelKey, channel, facts, onPause, onKill }: Props) {
  const info = CHANNELS[channelKey];
  return (
    <div className={`flex shrink-0 items-center gap-1 rounded border px-1.5 py-0.5 text-[9px] ${frameClass(channel, facts)}`} data-mini={channelKey}>
      <span className="font-bold text-zinc-300">{facts.blown ? "CAP HIT" : info.label.slice(0, 6)}</span>
      {/* A fixed width (up to "999.9k") keeps the bar still while the counts rise, and lets a new count
          lay out only its own box. */}
      <LiveBox className={`h-[13.5px] w-[6ch] text-right tabular-nums ${countClass(channel, facts, info.accent)}`} data-testid="mini-tokens">
        {compactTokens(channel.tokens)}
      </LiveBox>
      <ChipButtons label={info.label} active={channel.active} paused={channel.paused} onPause={onPause} onKill={onKill} />
    </div>
  );
}

// The count changes with every frame of a streaming answer; the buttons only with the channel's state.
const ChipButtons = memo(function ChipButtons({
  label,
  active,
  paused,
  onPause,
  onKill,
}: {
  label: string;
  active: boolean;
  paused: boolean;
  onPause(): void;
  onKill(): void;
}) {
  const button = "h-4 w-4 rounded text-[8px] leading-none text-zinc-400 hover:bg-zinc-800 disabled:opacity-30";
  return (
    <>
      <button type="button" aria-label={`Pause ${label}`} aria-pressed={paused} disabled={!active} onClick={onPause} className={button}>
        {paused ? <Play size={8} aria-hidden className="mx-auto" /> : <Pause size={8} aria-hidden className="mx-auto" />}
      </button>
      <button type="button" aria-label={`Kill ${label} from the bar`} disabled={!active} onClick={onKill} className={button}>
        <X size={9} aria-hidden className="mx-auto" />
      </button>
    </>
  );
});
