import { EyeOff, Loader2, Maximize2 } from "lucide-react";
import { useMemo, useRef } from "react";
import { cutMark } from "../../state/budget";
import type { ChannelKey } from "../../state/channels";
import { ANSWER_DROPPED, ERROR_PREFIX } from "../../state/runAnswers";
import { useOpenCompare } from "../common/compareContext";
import { shallowEqual, useConsoleSelector } from "../common/consoleContext";
import { CopyButton, SMALL_BUTTON } from "../common/CopyButton";
import { LiveBox } from "../common/LiveBox";
import { ErrorAnswer } from "../common/ErrorAnswer";
import { useFollowTail } from "../common/followTail";
import { StreamingText } from "./StreamingText";
import { finishedStripText, STRIP_MORE_NOTE } from "./stripText";

// The channel's last answer, fixed at 64 pixels; Expand shows it in full beside the others. It follows
// its own part of the channel, so an answer renders this box, not the strip; while the answer streams,
// its text goes straight into the box and renders nothing.
export function OutputBox({ channelKey, label }: { channelKey: ChannelKey; label: string }) {
  const openCompare = useOpenCompare();
  const channel = useConsoleSelector(({ channels }) => {
    const { lastResponse, failure, awaiting, muted, cutAt, cutBy, textDropped } = channels[channelKey];
    const streaming = awaiting && lastResponse !== undefined;
    return { lastResponse: streaming ? undefined : lastResponse, failure, streaming, awaiting, muted, cutAt, cutBy, textDropped };
  }, shallowEqual);
  const { failure } = channel;
  // What is shown and copied: the answer, or the failure behind its mark.
  const answer = failure ? ERROR_PREFIX + failure.message : channel.lastResponse;
  const box = useRef<HTMLDivElement>(null);
  const onScroll = useFollowTail(box, channel.streaming, true);
  const finished = useMemo(() => (channel.lastResponse === undefined ? undefined : finishedStripText(channel.lastResponse)), [channel.lastResponse]);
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
  } else if (channel.streaming) {
    body = <StreamingText channelKey={channelKey} className="whitespace-pre-wrap break-words text-[10px] leading-snug text-zinc-300" />;
  } else if (channel.awaiting) {
    body = (
      <div className="flex h-full items-center justify-center gap-1 text-[9px] text-zinc-400">
        <Loader2 size={11} className="animate-spin" />
        THINKING…
      </div>
    );
  } else if (failure) {
    body = <ErrorAnswer text={answer!} channel={channelKey} className="text-[10px] leading-snug" />;
  } else {
    const { shown, more } = finished!;
    body = (
      <>
        <p className="whitespace-pre-wrap break-words text-[10px] leading-snug text-zinc-300">{shown}</p>
        {more && <p className="text-[9px] font-bold tracking-wider text-zinc-400">{STRIP_MORE_NOTE}</p>}
        {channel.cutAt !== undefined && (
          <p className="text-[9px] font-bold tracking-wider text-rose-300" data-testid="cut-mark">
            {channel.cutBy && cutMark(channel.cutBy)}
          </p>
        )}
        {channel.textDropped && (
          <p className="text-[9px] font-bold tracking-wider text-amber-300" data-testid="dropped-mark">
            {ANSWER_DROPPED}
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
