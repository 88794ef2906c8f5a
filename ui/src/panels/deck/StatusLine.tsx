import { AlertTriangle, EyeOff, Lock, Scissors } from "lucide-react";
import type { ChannelState } from "../../state/types";
import type { ChannelHealth, StripFacts } from "../common/derive";

interface Props {
  // Only the fields it reads, so that a streaming answer does not render it again.
  channel: Pick<ChannelState, "active" | "muted" | "paused">;
  facts: StripFacts;
  health: ChannelHealth;
  local: boolean;
  validating: boolean;
}

const BADGE = "flex items-center justify-center gap-1 rounded border px-1 py-0.5 text-[9px] font-bold tracking-wider";

// Exactly one status, the first rule that applies.
export function StatusLine({ channel, facts, health, local, validating }: Props) {
  if (!channel.active) {
    return (
      <div className={`${BADGE} border-rose-900 text-rose-400`} data-testid="status">
        <span className="h-1.5 w-1.5 rounded-full bg-rose-500" />
        KILLED
      </div>
    );
  }
  if (facts.blown) {
    return <div className={`${BADGE} animate-pulse border-rose-500 bg-rose-500/20 text-rose-300`} data-testid="status">FUSE TRIPPED</div>;
  }
  if (facts.offline) {
    return (
      <div
        className={`${BADGE} border-slate-700 text-slate-400`}
        data-testid="status"
        title="Sovereign mode — flip Grid Connect to reach cloud channels again"
      >
        <Lock size={9} />
        SOVEREIGN
      </div>
    );
  }
  // Said in words as well as red, so the state does not rest on colour alone.
  if (health === "failed") {
    return (
      <div className={`${BADGE} border-rose-500 bg-rose-500/15 text-rose-300`} data-testid="status">
        <AlertTriangle size={9} aria-hidden="true" />
        FAILED
      </div>
    );
  }
  if (health === "cut") {
    return (
      <div className={`${BADGE} border-rose-500 bg-rose-500/15 text-rose-300`} data-testid="status">
        <Scissors size={9} aria-hidden="true" />
        CUT BY FUSE
      </div>
    );
  }
  if (channel.muted) {
    return (
      <div className={`${BADGE} border-rose-900 text-rose-300`} data-testid="status">
        <EyeOff size={9} />
        {" MUTED · LIVE"}
      </div>
    );
  }
  if (facts.soloSuspended) return <div className={`${BADGE} border-slate-800 text-slate-500`} data-testid="status">SOLO-SUSP</div>;
  if (channel.paused) return <div className={`${BADGE} border-amber-800 text-amber-400`} data-testid="status">PAUSED</div>;
  if (facts.ready) {
    if (validating) return <div className={`${BADGE} border-cyan-700 text-cyan-300`} data-testid="status">VALIDATING</div>;
    return (
      <div className={`${BADGE} border-emerald-800 text-emerald-400`} data-testid="status">
        <span className="h-1.5 w-1.5 rounded-full bg-emerald-400 shadow-[0_0_6px_rgba(16,185,129,0.9)]" />
        LIVE
      </div>
    );
  }
  return (
    <div className={`${BADGE} border-amber-800 text-amber-400`} data-testid="status">
      {local ? "NO MODEL" : "NO KEY"}
    </div>
  );
}
