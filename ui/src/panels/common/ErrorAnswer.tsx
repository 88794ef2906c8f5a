import { AlertTriangle } from "lucide-react";
import { NextStepLine } from "./NextStep";

interface Props {
  text: string;
  // The channel that failed: its next step and buttons go under the message.
  channel?: string;
  // Inside the compare dialog (see NextStepLine).
  inDialog?: boolean;
  className?: string;
}

// A failed channel's message, marked "[error] …", in the alarm colour with a mark, so it never reads as
// an answer; the message stays as the core wrote it, and the next step comes on its own line.
export function ErrorAnswer({ text, channel, inDialog, className = "" }: Props) {
  return (
    <>
      <p className={`whitespace-pre-wrap break-words text-rose-300 ${className}`} data-error="">
        <AlertTriangle size={11} className="mr-1 inline align-[-1px] text-rose-400" role="img" aria-label="Error" aria-hidden="false" />
        {text}
      </p>
      {channel !== undefined && <NextStepLine text={text} channel={channel} inDialog={inDialog} />}
    </>
  );
}
