import { useCallback, useRef, useState } from "react";
import type { Talkback } from "../../surroundings/talkback";

export type TalkState = "idle" | "starting" | "recording" | "transcribing";

export const HEARD_NOTHING = "Heard nothing usable — hold the button and try again.";

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Appends a transcript to the task: one space after the trimmed text, or the transcript alone.
export function joinTranscript(text: string, transcript: string): string {
  const head = text.trim();
  return head === "" ? transcript.trim() : `${head} ${transcript.trim()}`;
}

export function useTalkback(talkback: Talkback, addTranscript: (transcript: string) => void) {
  const [state, setState] = useState<TalkState>("idle");
  const [error, setError] = useState<string | undefined>();
  // The phase as of the latest event, so a release right after a press sees the press.
  const phase = useRef<TalkState>("idle");
  // A release that came while the recording was still starting: honoured as soon as it has started.
  const releaseWanted = useRef(false);

  const enter = (next: TalkState): void => {
    phase.current = next;
    setState(next);
  };

  const finish = useCallback(async () => {
    enter("transcribing");
    try {
      const transcript = await talkback.stop();
      if (transcript.trim() === "") setError(HEARD_NOTHING);
      else addTranscript(transcript);
    } catch (failure) {
      setError(message(failure));
    } finally {
      enter("idle");
    }
  }, [talkback, addTranscript]);

  const press = useCallback(async () => {
    if (phase.current !== "idle") return;
    setError(undefined);
    releaseWanted.current = false;
    enter("starting");
    try {
      await talkback.start();
    } catch (failure) {
      enter("idle");
      setError(message(failure));
      return;
    }
    enter("recording");
    if (releaseWanted.current) await finish();
  }, [talkback, finish]);

  const release = useCallback(async () => {
    if (phase.current === "starting") releaseWanted.current = true;
    if (phase.current !== "recording") return;
    await finish();
  }, [finish]);

  return { state, error, press, release };
}
