// The bar's right edge. Marked so that pressing it never reaches the drag region; the core then
// follows the pointer.
export function ResizeHandle({ onResize }: { onResize(): void }) {
  return (
    <div
      data-ombrix-no-drag=""
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize"
      title="Drag to resize"
      onMouseDown={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onResize();
      }}
      className="absolute right-0 top-0 h-full w-2 cursor-ew-resize hover:bg-emerald-500/20"
    />
  );
}
