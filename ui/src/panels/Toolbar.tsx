import { startResize } from "../window";

// The toolbar row. The shell moves the window while the user drags the element marked as the drag
// region; the resize grip is marked so that pressing it does not start a drag.
export function Toolbar() {
  return (
    <header
      data-ombrix-drag-region=""
      className="flex h-12 shrink-0 select-none items-center gap-3 border-b border-zinc-800 px-4"
    >
      <span className="text-sm font-bold tracking-[0.3em] text-emerald-400">OMBRIX</span>
      <span className="text-xs text-zinc-500">console</span>
      <div className="flex-1" />
      <div
        data-ombrix-no-drag=""
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize"
        title="Drag to resize"
        onMouseDown={(event) => {
          event.preventDefault();
          startResize();
        }}
        className="h-8 w-2 cursor-ew-resize rounded bg-zinc-700 hover:bg-zinc-500"
      />
    </header>
  );
}
