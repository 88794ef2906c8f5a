import { EyeOff, Loader2, Maximize2 } from "lucide-react";
import { useRef } from "react";
import { cutMark } from "../../state/budget";
import type { ChannelKey } from "../../state/channels";
import { isErrorText } from "../../state/run";
import type { ChannelState } from "../../state/types";
import { useOpenCompare } from "../common/compareContext";
import { CopyButton, SMALL_BUTTON } from "../common/CopyButton";
import { LiveBox } from "../common/LiveBox";
import { ErrorAnswer } from "../common/ErrorAnswer";
import { useFollowTail } from "../common/followTail";

const PIECE_CHARS = 128;

// A growing answer as text nodes of about the same length: each frame only the last one changes, so the
// page lays out again only the lines from there on, not the whole answer. The text shown is the same. A
// cut never splits a surrogate pair, and depends only on the text before it, so it stays put as text comes.
export function streamingPieces(text: string): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(at + PIECE_CHARS, text.length);
    if (end < text.length && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}

const isHighSurrogate = (code: number): boolean => code >= 0xd800 && code <= 0xdbff;

// The channel's last answer, fixed at 64 pixels; Expand shows it in full beside the others.
export function OutputBox({ channelKey, label, channel }: { channelKey: ChannelKey; label: string; channel: ChannelState }) {
  const openCompare = useOpenCompare();
  const answer = channel.lastResponse;
  const box = useRef<HTMLDivElement>(null);
  const onScroll = useFollowTail(box, channel.awaiting && answer !== undefined, answer);
  if (answer === undefined && !channel.awaiting) return null;
  let body;
  if (channel.muted) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-0.5 text-[9px] text-zinc-400">
        <EyeOff size={12} />
        <span>OUTPUT HIDDEN</span>
        <span className="text-zinc-400">STILL RUNNING</span>
      </div>
    );
  } else if (channel.awaiting && answer !== undefined) {
    // The answer so far, while it streams in.
    body = (
      <p className="whitespace-pre-wrap break-words text-[10px] leading-snug text-zinc-300" aria-busy="true">
        {streamingPieces(answer)}
        <span className="animate-pulse text-emerald-400">▍</span>
      </p>
    );
  } else if (channel.awaiting) {
    body = (
      <div className="flex h-full items-center justify-center gap-1 text-[9px] text-zinc-400">
        <Loader2 size={11} className="animate-spin" />
        THINKING…
      </div>
    );
  } else if (isErrorText(answer)) {
    body = <ErrorAnswer text={answer!} className="text-[10px] leading-snug" />;
  } else {
    body = (
      <>
        <p className="whitespace-pre-wrap break-words text-[10px] leading-snug text-zinc-300">{answer}</p>
        {channel.cutAt !== undefined && (
          <p className="text-[9px] font-bold tracking-wider text-rose-300" data-testid="cut-mark">
            {cutMark(channel.cutAt)}
          </p>
        )}
      </>
    );
  }
  const ready = answer !== undefined && !channel.muted && !channel.awaiting;
  return (
    <>
      {/* Focusable, so a long answer scrolls from the keyboard too. Its size is fixed by the strip (full
          width, 64 px), never by its text, so a streaming answer lays out and paints only this box. */}
      <LiveBox
        ref={box}
        onScroll={onScroll}
        tabIndex={0}
        role="region"
        aria-label={`${label} last answer`}
        className="h-16 overflow-y-auto rounded border border-zinc-800 bg-black/60 p-1 focus:outline-none focus-visible:ring-1 focus-visible:ring-emerald-700"
        data-testid="output"
      >
        {body}
      </LiveBox>
      {ready && (
        <div className="flex gap-1">
          <button
            type="button"
            aria-label={`Expand ${label} answer`}
            onClick={() => openCompare({ focus: channelKey })}
            className={`${SMALL_BUTTON} flex-1 border-emerald-900 text-emerald-300 hover:bg-emerald-500/10`}
          >
            <Maximize2 size={9} aria-hidden="true" />
            EXPAND
          </button>
          <CopyButton text={answer} label={`Copy ${label} answer`} className="flex-1" />
        </div>
      )}
    </>
  );
}
