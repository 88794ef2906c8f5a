import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject, type UIEvent } from "react";

// How close to its end a box counts as at the end (rounding of fractional scroll positions).
const AT_END_PX = 2;

interface Watch {
  content: Element;
  observer: ResizeObserver;
}

// While an answer streams into a box that scrolls, its newest lines stay in view, as in a terminal. A
// person who scrolls up to read stops that until they scroll back to the end; each new answer starts
// following again. The box's content (its first element) is watched for growth: the observer runs after
// the page has laid it out, so scrolling there forces no layout of its own, and only when a line was
// added, not with every piece of text. With `startWhenDone`, the box goes back to its start once the
// answer has ended, where a finished answer is read from. Answers the box's scroll handler.
export function useFollowTail(box: RefObject<HTMLElement>, streaming: boolean, startWhenDone = false): (event: UIEvent<HTMLElement>) => void {
  const following = useRef(true);
  const wasStreaming = useRef(false);
  const watch = useRef<Watch>();
  // After every render: the content may have been replaced by it.
  useLayoutEffect(() => {
    if (streaming && !wasStreaming.current) following.current = true;
    if (!streaming && wasStreaming.current && startWhenDone && box.current) box.current.scrollTop = 0;
    wasStreaming.current = streaming;
    const element = box.current;
    // The content can be replaced while the answer streams (hidden and shown again): watch the one shown.
    const content = streaming && element ? element.firstElementChild : null;
    if (watch.current?.content === content) return;
    watch.current?.observer.disconnect();
    watch.current = undefined;
    if (!element || !content) return;
    const observer = new ResizeObserver(() => {
      if (following.current) element.scrollTop = element.scrollHeight;
    });
    observer.observe(content);
    watch.current = { content, observer };
  });
  useEffect(() => () => watch.current?.observer.disconnect(), []);
  return useCallback((event: UIEvent<HTMLElement>) => {
    const element = event.currentTarget;
    following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= AT_END_PX;
  }, []);
}
