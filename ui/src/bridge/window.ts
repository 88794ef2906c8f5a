// Window sizing requests; their failures are ignored, the window system has the last word.
import { hasNativeBridge, invokeCommand } from ".";

// The toolbar bar's laid-out height (h-12), what the page reports before it has rendered the bar.
export const TOOLBAR_BAR_HEIGHT = 48;

// Expanded fills the screen; collapsed shrinks the window to the bar's measured height.
export function setToolbarExpanded(expanded: boolean, collapsedHeight: number): void {
  if (!hasNativeBridge()) return;
  invokeCommand("set_toolbar_expanded", { expanded, collapsedHeight }).catch(() => undefined);
}

export function startResize(): void {
  if (!hasNativeBridge()) return;
  invokeCommand("start_resize").catch(() => undefined);
}

// Calls `listener` each time the shell summons the toolbar; answers a function that stops it. Outside
// the shell nothing summons it.
export function onSummoned(listener: () => void): () => void {
  const bridge = typeof window === "undefined" ? undefined : window.__ombrixBridge;
  return bridge?.onSummoned?.(listener) ?? (() => undefined);
}
