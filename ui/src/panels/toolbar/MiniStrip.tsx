import { Pause, Play, X } from "lucide-react";
import { memo } from "react";
import { CHANNELS, type ChannelKey } from "../../state/channels";
import type { ChannelState } from "../../state/types";
import { compactTokens, type ChannelHealth, type StripFacts } from "../common/derive";
import { LiveBox } from "../common/LiveBox";
import { CHIP_WIDTHS } from "./chipFolding";

// What a chip shows of its channel.
export type MiniChannel = Pick<ChannelState, "active" | "paused" | "tokens">;

interface Props {
  channelKey: ChannelKey;
  channel: MiniChannel;
  facts: StripFacts;
  health: ChannelHealth;
  // Without its count, when the bar is short of room.
  compact?: boolean;
  onPause(): void;
  onKill(): void;
}

// A failed or cut answer marks the chip until the channel's next SEND or RETRY.
export function isErrorHealth(health: ChannelHealth): boolean {
  return health === "failed" || health === "cut";
}

const HEALTH_DOT: Record<ChannelHealth, string> = {
  idle: "bg-zinc-700",
  answering: "animate-pulse bg-cyan-400",
  done: "bg-emerald-500",
  failed: "bg-rose-500",
  cut: "bg-rose-500",
};

const HEALTH_WORD: Record<ChannelHealth, string> = {
  idle: "",
  answering: "answering",
  done: "answered",
  failed: "failed",
  cut: "cut by a fuse",
};

function frameClass(channel: MiniChannel, facts: StripFacts, health: ChannelHealth): string {
  if (facts.blown || isErrorHealth(health)) return "border-rose-500";
  if (!channel.active) return "border-rose-800";
  return channel.paused || !facts.ready ? "border-amber-700" : "border-emerald-700";
}

function countClass(channel: MiniChannel, facts: StripFacts, accent: string): string {
  if (facts.blown) return "animate-pulse text-rose-400";
  if (!channel.active) return "text-rose-400";
  return channel.paused ? "text-amber-400" : accent;
}

export function MiniStrip({ channelKey, channel, facts, health, compact = false, onPause, onKill }: Props) {
  const info = CHANNELS[channelKey];
  const word = HEALTH_WORD[health];
  const error = isErrorHealth(health);
  return (
    <div
      className={`flex shrink-0 items-center gap-1 overflow-hidden rounded border px-1.5 py-0.5 text-[9px] ${frameClass(channel, facts, health)}`}
      style={{ width: compact ? CHIP_WIDTHS.compact : CHIP_WIDTHS.full }}
      data-mini={channelKey}
      data-health={health}
      title={word === "" ? info.label : `${info.label}: ${word}`}
    >
      <span aria-hidden className={`h-1.5 w-1.5 shrink-0 rounded-full ${HEALTH_DOT[health]}`} />
      <span className={`w-[7ch] shrink-0 truncate font-bold ${error ? "text-rose-300" : "text-zinc-300"}`}>
        {facts.blown ? "CAP HIT" : info.label.slice(0, 6)}
        {word !== "" && <span className="sr-only">{` ${word}`}</span>}
      </span>
      {/* A fixed width (up to "999.9k") keeps the bar still while the counts rise, and lets a new count
          lay out only its own box. */}
      {!compact && (
        <LiveBox className={`h-[13.5px] w-[6ch] text-right tabular-nums ${countClass(channel, facts, info.accent)}`} data-testid="mini-tokens">
          {compactTokens(channel.tokens)}
        </LiveBox>
      )}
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
