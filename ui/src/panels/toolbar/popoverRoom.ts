import { useLayoutEffect, type RefObject } from "react";
import { setToolbarExpanded, TOOLBAR_BAR_HEIGHT } from "../../bridge/window";

// A minimized window is only as tall as the bar: while the popover is open the window grows to hold
// it, and shrinks back to the bar when it closes.
export function useRoomForPopover(open: boolean, minimized: boolean, popover: RefObject<HTMLElement>, bar: () => HTMLElement | null) {
  useLayoutEffect(() => {
    if (!minimized) return;
    const barHeight = () => bar()?.getBoundingClientRect().height ?? TOOLBAR_BAR_HEIGHT;
    if (!open) return;
    const bottom = popover.current?.getBoundingClientRect().bottom ?? 0;
    setToolbarExpanded(false, Math.ceil(Math.max(bottom + 8, barHeight())));
    return () => setToolbarExpanded(false, barHeight());
  }, [open, minimized, popover, bar]);
}
