import { Check, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import { copyText } from "./clipboard";

export const SMALL_BUTTON =
  "flex items-center justify-center gap-1 rounded border px-1.5 py-0.5 text-[9px] font-bold tracking-wider focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-emerald-400";

type Outcome = "idle" | "copied" | "failed";

// Copies `text` exactly; says so for a moment afterwards.
export function CopyButton({ text, label, className = "" }: { text: string; label: string; className?: string }) {
  const [outcome, setOutcome] = useState<Outcome>("idle");
  useEffect(() => {
    if (outcome === "idle") return;
    const timer = setTimeout(() => setOutcome("idle"), 1500);
    return () => clearTimeout(timer);
  }, [outcome]);
  return (
    <button
      type="button"
      aria-label={label}
      onClick={() => void copyText(text).then((done) => setOutcome(done ? "copied" : "failed"))}
      className={`${SMALL_BUTTON} border-zinc-700 text-zinc-300 hover:bg-zinc-500/10 ${className}`}
    >
      {outcome === "copied" ? <Check size={9} aria-hidden="true" /> : <Copy size={9} aria-hidden="true" />}
      <span aria-live="polite">{outcome === "copied" ? "COPIED" : outcome === "failed" ? "COPY FAILED" : "COPY"}</span>
    </button>
  );
}
