import { useCallback, useRef, useState } from "react";
import type { Talkback } from "../common/talkback";

export type TalkState = "idle" | "recording" | "transcribing";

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

  const enter = (next: TalkState): void => {
    phase.current = next;
    setState(next);
  };

  const press = useCallback(async () => {
    if (phase.current !== "idle") return;
    setError(undefined);
    try {
      await talkback.start();
      enter("recording");
    } catch (failure) {
      setError(message(failure));
    }
  }, [talkback]);

  const release = useCallback(async () => {
    if (phase.current !== "recording") return;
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

  return { state, error, press, release };
}
