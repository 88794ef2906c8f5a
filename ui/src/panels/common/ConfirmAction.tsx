import { useEffect, useRef, useState, type ReactNode } from "react";
import { SpinnerIcon, TrashIcon } from "./icons";

export interface ConfirmActionProps {
  // The trigger's content and its accessible name where the content is not text.
  children: ReactNode;
  label?: string;
  // What is about to happen, as a question ("Delete all 12 records?").
  question: string;
  confirmText?: string;
  onConfirm(): Promise<void> | void;
  disabled?: boolean;
  className?: string;
}

const CONFIRM = "flex items-center gap-1 rounded bg-rose-600 px-2 py-0.5 font-bold text-white focus-visible:outline focus-visible:outline-2 focus-visible:outline-rose-200";
const CANCEL = "rounded px-1 text-zinc-300 hover:text-zinc-100 focus-visible:outline focus-visible:outline-1 focus-visible:outline-zinc-300";

// Every act that cannot be undone asks once, in place: the trigger turns into the question with a
// confirm and a cancel button. Focus starts on Cancel, so a stray Enter keeps the data; Escape cancels.
export function ConfirmAction({ children, label, question, confirmText = "YES, DELETE", onConfirm, disabled, className }: ConfirmActionProps) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const returnFocus = useRef(false);

  useEffect(() => {
    if (asking) cancel.current?.focus();
    else if (returnFocus.current) trigger.current?.focus();
    returnFocus.current = false;
  }, [asking]);

  function stopAsking(): void {
    returnFocus.current = true;
    setAsking(false);
  }

  async function confirm(): Promise<void> {
    setBusy(true);
    try {
      await onConfirm();
    } finally {
      setBusy(false);
      setAsking(false);
    }
  }

  if (!asking) {
    return (
      <button ref={trigger} type="button" aria-label={label} disabled={disabled} onClick={() => setAsking(true)} className={className}>
        {children}
      </button>
    );
  }
  return (
    <div
      role="group"
      aria-label={question}
      className="flex items-center gap-2 rounded border border-rose-700 px-2 py-1 text-[11px]"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          stopAsking();
        }
      }}
    >
      <span className="text-rose-300">{question}</span>
      <button type="button" disabled={busy} onClick={() => void confirm()} className={CONFIRM}>
        {busy ? <SpinnerIcon /> : <TrashIcon />} {confirmText}
      </button>
      <button ref={cancel} type="button" disabled={busy} onClick={stopAsking} className={CANCEL}>
        CANCEL
      </button>
    </div>
  );
}
