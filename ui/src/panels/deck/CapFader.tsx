import { capLabel } from "../common/derive";

// The channel's fuse: dollars for hosted channels, thousands of tokens for local ones.
export function CapFader(props: { cap: number; local: boolean; disabled: boolean; label: string; onChange(cap: number): void }) {
  return (
    <div className="flex flex-col items-center gap-1">
      <span className="text-[9px] tracking-widest text-zinc-400">CAP</span>
      <input
        type="range"
        min={0}
        max={500}
        step={1}
        value={props.cap}
        disabled={props.disabled}
        aria-label={`${props.label} cap`}
        aria-valuetext={capLabel(props.cap, props.local)}
        onChange={(event) => props.onChange(Number(event.target.value))}
        className="cap-fader h-[120px] w-4 accent-emerald-500 disabled:opacity-30"
      />
      <span className="text-[10px] text-zinc-300" data-testid="cap-value">
        {capLabel(props.cap, props.local)}
      </span>
    </div>
  );
}
