import { AlertTriangle } from "lucide-react";

// A failed channel's message, marked "[error] …", in the alarm colour with a mark, so it never reads as an answer.
export function ErrorAnswer({ text, className = "" }: { text: string; className?: string }) {
  return (
    <p className={`whitespace-pre-wrap break-words text-rose-300 ${className}`} data-error="">
      <AlertTriangle size={11} className="mr-1 inline align-[-1px] text-rose-400" role="img" aria-label="Error" aria-hidden="false" />
      {text}
    </p>
  );
}
