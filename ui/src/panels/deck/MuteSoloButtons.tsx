interface Props {
  muted: boolean;
  soloed: boolean;
  disabled: boolean;
  label: string;
  onMute(): void;
  onSolo(): void;
}

const BUTTON = "h-6 flex-1 rounded border text-[10px] font-bold disabled:cursor-not-allowed disabled:opacity-30";

export function MuteSoloButtons({ muted, soloed, disabled, label, onMute, onSolo }: Props) {
  return (
    <div className="flex gap-1">
      <button
        type="button"
        aria-label={`Mute ${label}`}
        aria-pressed={muted}
        disabled={disabled}
        onClick={onMute}
        className={`${BUTTON} ${muted ? "border-rose-500 bg-rose-500/30 text-rose-200" : "border-zinc-700 bg-zinc-900 text-zinc-400"}`}
      >
        M
      </button>
      <button
        type="button"
        aria-label={`Solo ${label}`}
        aria-pressed={soloed}
        disabled={disabled}
        onClick={onSolo}
        className={`${BUTTON} ${soloed ? "border-amber-500 bg-amber-500/30 text-amber-200" : "border-zinc-700 bg-zinc-900 text-zinc-400"}`}
      >
        S
      </button>
    </div>
  );
}
