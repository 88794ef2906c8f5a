// Keeps a failure small: a part of the page that throws while rendering shows its fallback in its own
// place, and everything around it (the deck, KILL, the navigation) goes on working. Without a boundary
// React takes the whole page down with it.
import { Component, type ReactNode } from "react";

export interface PanelBoundaryProps {
  // What the person sees instead, given the error and a way to render the part again.
  fallback(error: Error, retry: () => void): ReactNode;
  // A new value renders the part again (another page, another answer).
  resetKey?: unknown;
  children: ReactNode;
}

interface PanelBoundaryState {
  error: Error | null;
  // The reset key the part last rendered with.
  key: unknown;
}

export class PanelBoundary extends Component<PanelBoundaryProps, PanelBoundaryState> {
  state: PanelBoundaryState = { error: null, key: this.props.resetKey };

  static getDerivedStateFromError(thrown: unknown): Partial<PanelBoundaryState> {
    return { error: thrown instanceof Error ? thrown : new Error(String(thrown)) };
  }

  static getDerivedStateFromProps(props: PanelBoundaryProps, state: PanelBoundaryState): Partial<PanelBoundaryState> | null {
    return Object.is(props.resetKey, state.key) ? null : { error: null, key: props.resetKey };
  }

  private readonly retry = (): void => this.setState({ error: null });

  render(): ReactNode {
    return this.state.error ? this.props.fallback(this.state.error, this.retry) : this.props.children;
  }
}

// The usual fallback: what failed and why, and a button to try again.
export function PanelFailed({ what, error, onRetry }: { what: string; error: Error; onRetry(): void }) {
  return (
    <div role="alert" className="flex flex-wrap items-center gap-2 rounded border border-rose-800 bg-rose-950/40 px-2 py-1 text-[11px] text-rose-200" data-panel-failed="">
      <span className="min-w-0 flex-1 break-words">
        {what} could not be shown: {error.message}
      </span>
      <button
        type="button"
        onClick={onRetry}
        className="rounded border border-rose-700 px-2 py-0.5 text-[10px] font-bold text-rose-200 hover:bg-rose-500/10 focus-visible:outline focus-visible:outline-2 focus-visible:outline-rose-300"
      >
        TRY AGAIN
      </button>
    </div>
  );
}

// A part of the page in a boundary whose fallback says what failed and offers to try again.
export function Guarded({ what, resetKey, children }: { what: string; resetKey?: unknown; children: ReactNode }) {
  return (
    <PanelBoundary resetKey={resetKey} fallback={(error, retry) => <PanelFailed what={what} error={error} onRetry={retry} />}>
      {children}
    </PanelBoundary>
  );
}
