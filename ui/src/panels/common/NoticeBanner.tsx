import { TriangleAlert, X } from "lucide-react";

// A message the user must see once, such as a damaged file moved aside; it stays until dismissed.
export function NoticeBanner({ text, onDismiss }: { text: string; onDismiss(): void }) {
  return (
    <div role="alert" className="mx-4 mt-2 flex items-start gap-2 rounded-md border border-amber-500/70 bg-amber-950/40 px-3 py-2 text-[11px] text-amber-100">
      <TriangleAlert size={14} className="mt-0.5 shrink-0 text-amber-400" aria-hidden />
      <p className="flex-1 break-words">{text}</p>
      <button
        type="button"
        onClick={onDismiss}
        aria-label="Dismiss notice"
        className="shrink-0 rounded p-0.5 text-amber-300 hover:bg-amber-500/20 focus-visible:outline focus-visible:outline-1 focus-visible:outline-amber-300"
      >
        <X size={12} aria-hidden />
      </button>
    </div>
  );
}
