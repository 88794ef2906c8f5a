import { useLayoutEffect, useRef } from "react";
import { afterLayout, createGrowingText, showText, type GrowingText } from "./growingText";

// The answer so far, while it streams in, with a cursor at its end. React renders only the box; the
// text inside is kept by hand (see growingText) so that a frame lays out the newest lines only.
export function StreamingText({ text, className }: { text: string; className: string }) {
  const root = useRef<HTMLDivElement>(null);
  const view = useRef<GrowingText>();
  useLayoutEffect(() => {
    const element = root.current!;
    const cursor = element.ownerDocument.createElement("span");
    cursor.className = "animate-pulse text-emerald-400";
    cursor.textContent = "▍";
    const made = createGrowingText(element, cursor);
    view.current = made;
    // Fires after the page has laid the lines out, when reading where they fall costs nothing.
    const observer = new ResizeObserver(() => afterLayout(made, element.clientWidth));
    observer.observe(element);
    observer.observe(made.tail);
    return () => {
      observer.disconnect();
      view.current = undefined;
    };
  }, []);
  useLayoutEffect(() => {
    if (view.current) showText(view.current, text);
  }, [text]);
  return <div ref={root} className={className} aria-busy="true" />;
}
