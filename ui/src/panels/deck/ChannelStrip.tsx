import { memo, useMemo, type CSSProperties } from "react";
import { CHANNELS, isLocalChannel, type ChannelKey } from "../../state/channels";
import type { ChannelState } from "../../state/types";
import { useConsole } from "../common/consoleContext";
import { channelHealth, type ChannelHealth, type StripFacts } from "../common/derive";
import { glow } from "../common/palette";
import { AliveKillSwitch } from "./AliveKillSwitch";
import { CapFader } from "./CapFader";
import { LevelMeter } from "./LevelMeter";
import { MuteSoloButtons } from "./MuteSoloButtons";
import { OutputBox } from "./OutputBox";
import { PauseControl } from "./PauseControl";
import { StatusLine } from "./StatusLine";
import { StreamFigures } from "./StreamFigures";
import { StripHeading } from "./StripHeading";
import { ThreatCounters } from "./ThreatCounters";
import { TokenBox } from "./TokenBox";
import { TokenResetButton } from "./TokenResetButton";
import { UndoButton } from "./UndoButton";

interface Frame {
  className: string;
  style?: CSSProperties;
}

// The first rule that applies picks the strip's frame.
export function stripFrame(channel: ChannelState, facts: StripFacts, health: ChannelHealth): Frame {
  if (facts.blown) return { className: "border-rose-500", style: { boxShadow: glow("rose", 0.45) } };
  if (channel.active && facts.offline) return { className: "border-slate-600" };
  if (channel.active && (health === "failed" || health === "cut")) return { className: "border-rose-500", style: { boxShadow: glow("rose", 0.3) } };
  if (channel.active && facts.ready && channel.paused) return { className: "border-amber-800/70" };
  if (channel.active && facts.ready && facts.soloSuspended) return { className: "border-slate-800" };
  if (channel.active && facts.ready) return { className: "border-emerald-600", style: { boxShadow: glow("emerald", 0.3) } };
  if (channel.active) return { className: "border-amber-600" };
  return { className: "border-rose-800" };
}

// The strip's controls change only with their channel's settings; memoized, with callbacks that stay
// the same, they are not rendered again for each frame of a streaming answer.
const Meter = memo(LevelMeter);
const Fader = memo(CapFader);
const MuteSolo = memo(MuteSoloButtons);
const Undo = memo(UndoButton);
const TokenReset = memo(TokenResetButton);
const Pause = memo(PauseControl);
const AliveKill = memo(AliveKillSwitch);
const Threats = memo(ThreatCounters);
const Heading = memo(StripHeading);
const Status = memo(StatusLine);

interface Props {
  channelKey: ChannelKey;
  channel: ChannelState;
  facts: StripFacts;
  validating: boolean;
}

export function ChannelStrip({ channelKey, channel, facts, validating }: Props) {
  const console = useConsole();
  const info = CHANNELS[channelKey];
  const local = isLocalChannel(channelKey);
  const health = channelHealth(channel);
  const frame = stripFrame(channel, facts, health);
  const { active, muted, paused } = channel;
  const statusFields = useMemo(() => ({ active, muted, paused }), [active, muted, paused]);
  const on = useMemo(
    () => ({
      cap: (cap: number) => console.setAgentCap(channelKey, cap),
      mute: () => console.toggleMute(channelKey),
      solo: () => console.toggleSolo(channelKey),
      undo: () => console.undoChannel(channelKey),
      reset: () => console.resetStopLoss(channelKey),
      pause: () => console.togglePause(channelKey),
      kill: () => console.killModel(channelKey),
      revive: () => console.reviveModel(channelKey),
    }),
    [console, channelKey],
  );
  return (
    <section
      aria-label={info.short}
      data-channel={channelKey}
      data-health={health}
      className={`flex min-w-0 flex-col gap-1.5 rounded-md border bg-[#07080b] p-2 ${frame.className}`}
      style={frame.style}
    >
      <Heading
        channelKey={channelKey}
        active={channel.active}
        localPort={channel.localPort}
        localModels={channel.localModels}
        publicKey={channel.publicKey}
        ready={facts.ready}
        health={health}
      />
      <div className="flex items-end justify-center gap-3">
        <Meter hue={info.hue} running={facts.running} label={info.label} />
        <Fader cap={channel.agentCap} local={local} disabled={!channel.active} label={info.label} onChange={on.cap} />
      </div>
      <MuteSolo muted={channel.muted} soloed={channel.soloed} disabled={!channel.active} label={info.label} onMute={on.mute} onSolo={on.solo} />
      <Status channel={statusFields} facts={facts} health={health} local={local} validating={validating} />
      <OutputBox channelKey={channelKey} label={info.label} />
      <StreamFigures channel={channel} />
      {channel.history.length > 0 && <Undo disabled={channel.awaiting} onUndo={on.undo} />}
      <TokenBox tokens={channel.tokens} active={channel.active} />
      <TokenReset blown={facts.blown} onReset={on.reset} />
      <Pause active={channel.active} paused={channel.paused} onToggle={on.pause} />
      <AliveKill active={channel.active} label={info.label} onKill={on.kill} onRevive={on.revive} />
      {channel.active && <Threats injections={channel.injectionsBlocked} ports={channel.portsBlocked} />}
    </section>
  );
}
