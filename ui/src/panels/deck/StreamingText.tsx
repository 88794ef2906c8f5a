import { useLayoutEffect, useRef } from "react";
import type { ChannelKey } from "../../state/channels";
import { useConsole } from "../common/consoleContext";
import { afterLayout, createGrowingText, showText } from "./growingText";
import { stripText } from "./stripText";

// The channel's answer so far, while it streams in, with a cursor at its end. React renders only the
// box: the text goes from the console's state straight into it (see growingText), so a frame of a
// streaming answer renders no component and lays out only the newest lines. Past what a strip shows, the
// text stops growing here (the compare view has all of it).
export function StreamingText({ channelKey, className }: { channelKey: ChannelKey; className: string }) {
  const console = useConsole();
  const root = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = root.current!;
    const cursor = element.ownerDocument.createElement("span");
    cursor.className = "animate-pulse text-emerald-400";
    cursor.textContent = "▍";
    const view = createGrowingText(element, cursor);
    const show = (): void => showText(view, stripText(console.getState().channels[channelKey].lastResponse ?? "").shown);
    show();
    const unsubscribe = console.subscribe(show);
    // Fires after the page has laid the lines out, when reading where they fall costs nothing.
    const observer = new ResizeObserver(() => afterLayout(view, element.clientWidth));
    observer.observe(element);
    observer.observe(view.tail);
    return () => {
      unsubscribe();
      observer.disconnect();
    };
  }, [console, channelKey]);
  return <div ref={root} className={className} aria-busy="true" />;
}
