// Holds whether the compare view is open. The view and its Markdown renderer load on first use, so
// the console's start-up does not carry them.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { CompareContext, type CompareRequest } from "../common/compareContext";
import { PanelBoundary, PanelFailed } from "../common/PanelBoundary";

const CompareView = lazy(() => import("./CompareView"));

export function CompareHost({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<CompareRequest | null>(null);
  const returnTo = useRef<Element | null>(null);
  const open = useCallback((next: CompareRequest) => {
    returnTo.current ??= document.activeElement;
    setRequest(next);
  }, []);
  // Focus goes back where it was once the view has gone.
  useEffect(() => {
    if (request || !returnTo.current) return;
    (returnTo.current as HTMLElement).focus?.();
    returnTo.current = null;
  }, [request]);
  return (
    <CompareContext.Provider value={open}>
      {children}
      {request && (
        <PanelBoundary resetKey={request} fallback={(error, retry) => <CompareFailed error={error} onRetry={retry} onClose={() => setRequest(null)} />}>
          <Suspense fallback={null}>
            <CompareView run={request.run} focus={request.focus} onClose={() => setRequest(null)} />
          </Suspense>
        </PanelBoundary>
      )}
    </CompareContext.Provider>
  );
}

// In place of a view that failed: why, and the ways out; the console behind it stays as it was.
function CompareFailed({ error, onRetry, onClose }: { error: Error; onRetry(): void; onClose(): void }) {
  return (
    <div className="fixed inset-0 z-50 flex items-start justify-center bg-black/80 p-4" onKeyDown={(event) => event.key === "Escape" && onClose()}>
      <div role="dialog" aria-modal="true" aria-label="COMPARE ANSWERS" className="flex w-full max-w-xl flex-col gap-2 rounded-lg border border-zinc-700 bg-[#07080b] p-3">
        <PanelFailed what="The compare view" error={error} onRetry={onRetry} />
        <button type="button" autoFocus onClick={onClose} className="self-end rounded border border-zinc-600 px-3 py-0.5 text-[10px] font-bold text-zinc-200 hover:bg-zinc-500/10">
          CLOSE
        </button>
      </div>
    </div>
  );
}
