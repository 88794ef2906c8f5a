import { useCallback, useLayoutEffect, useRef, type RefObject, type UIEvent } from "react";

// How close to its end a box counts as at the end (rounding of fractional scroll positions).
const AT_END_PX = 2;

// Scrolling a box makes the engine lay the page out first. The boxes a render grew are scrolled together
// once it has committed, so six streaming strips cost one layout, not one each in turn.
const toEnd = new Set<HTMLElement>();

function scrollToEndAfterCommit(element: HTMLElement): void {
  if (toEnd.size === 0) {
    queueMicrotask(() => {
      for (const box of toEnd) box.scrollTop = box.scrollHeight;
      toEnd.clear();
    });
  }
  toEnd.add(element);
}

// While an answer streams into a box that scrolls, its newest lines stay in view, as in a terminal. A
// person who scrolls up to read stops that until they scroll back to the end; each new answer starts
// following again. Answers the box's scroll handler.
export function useFollowTail(
  box: RefObject<HTMLElement>,
  streaming: boolean,
  text: string | null | undefined,
): (event: UIEvent<HTMLElement>) => void {
  const following = useRef(true);
  const wasStreaming = useRef(false);
  useLayoutEffect(() => {
    if (streaming && !wasStreaming.current) following.current = true;
    wasStreaming.current = streaming;
    const element = box.current;
    if (streaming && following.current && element) scrollToEndAfterCommit(element);
  }, [box, streaming, text]);
  return useCallback((event: UIEvent<HTMLElement>) => {
    const element = event.currentTarget;
    following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= AT_END_PX;
  }, []);
}
