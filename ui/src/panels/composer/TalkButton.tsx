import { Loader2, Mic } from "lucide-react";
import type { KeyboardEvent } from "react";
import type { TalkState } from "./useTalkback";

interface Props {
  state: TalkState;
  onPress(): void;
  onRelease(): void;
}

// Held to record; releasing it or sliding off it stops and transcribes. From the keyboard: hold Space,
// or Enter to start and Enter again to stop.
export function TalkButton({ state, onPress, onRelease }: Props) {
  const live = state === "recording" || state === "starting";
  const tone = live ? "animate-pulse border-rose-500 bg-rose-500/30 text-rose-200" : "border-zinc-700 text-zinc-300 hover:border-zinc-500";

  function onKeyDown(event: KeyboardEvent<HTMLButtonElement>): void {
    if (event.key !== " " && event.key !== "Enter") return;
    // The button's own click on these keys would press it a second time.
    event.preventDefault();
    if (event.repeat) return;
    if (event.key === " ") onPress();
    else if (live) onRelease();
    else onPress();
  }

  function onKeyUp(event: KeyboardEvent<HTMLButtonElement>): void {
    if (event.key !== " ") return;
    event.preventDefault();
    onRelease();
  }

  return (
    <button
      type="button"
      aria-label="Push to talk"
      aria-pressed={live}
      title="Hold to talk (or hold Space; Enter starts and stops) — transcribed on this device only, never sent to a cloud service"
      disabled={state === "transcribing"}
      onPointerDown={onPress}
      onPointerUp={onRelease}
      onPointerLeave={onRelease}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
      onBlur={() => live && onRelease()}
      className={`flex h-7 w-8 items-center justify-center rounded border focus-visible:outline focus-visible:outline-2 focus-visible:outline-emerald-400 disabled:opacity-50 ${tone}`}
    >
      {state === "transcribing" ? <Loader2 size={13} className="animate-spin" /> : <Mic size={13} />}
    </button>
  );
}
