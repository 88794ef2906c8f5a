import { Loader2, Mic } from "lucide-react";
import type { TalkState } from "./useTalkback";

interface Props {
  state: TalkState;
  onPress(): void;
  onRelease(): void;
}

// Held to record; releasing it or sliding off it stops and transcribes.
export function TalkButton({ state, onPress, onRelease }: Props) {
  const tone =
    state === "recording" ? "animate-pulse border-rose-500 bg-rose-500/30 text-rose-200" : "border-zinc-700 text-zinc-300 hover:border-zinc-500";
  return (
    <button
      type="button"
      aria-label="Push to talk"
      title="Hold to talk — transcribed on this device only, never sent to a cloud service"
      disabled={state === "transcribing"}
      onPointerDown={onPress}
      onPointerUp={onRelease}
      onPointerLeave={onRelease}
      className={`flex h-7 w-8 items-center justify-center rounded border disabled:opacity-50 ${tone}`}
    >
      {state === "transcribing" ? <Loader2 size={13} className="animate-spin" /> : <Mic size={13} />}
    </button>
  );
}
