// Holds whether the compare view is open. The view and its Markdown renderer load on first use, so
// the console's start-up does not carry them.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { CompareContext, type CompareRequest } from "../common/compareContext";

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
        <Suspense fallback={null}>
          <CompareView run={request.run} focus={request.focus} onClose={() => setRequest(null)} />
        </Suspense>
      )}
    </CompareContext.Provider>
  );
}
