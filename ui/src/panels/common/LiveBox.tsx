import { forwardRef, type HTMLAttributes } from "react";

// A box whose content changes with every frame while answers stream (a growing answer, a count).
// Its size and layout are contained and it is sized by its own classes, so a change lays out only the box,
// never the page. The plain wrapper matters: the engine always lays out a flex or grid item together
// with its container, so the contained box must not be one.
export const LiveBox = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function LiveBox({ className = "", ...rest }, ref) {
  return (
    <div>
      <div ref={ref} className={`live-figure ${className}`} {...rest} />
    </div>
  );
});
