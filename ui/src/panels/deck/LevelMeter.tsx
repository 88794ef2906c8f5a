import type { Hue } from "../../state/channels";
import { litSegments, METER_SEGMENTS, segmentTone } from "../common/derive";
import { BG } from "../common/palette";

// Fourteen 10-pixel segments from the bottom; lit ones flicker, the topmost lit one is dimmer.
export function LevelMeter({ hue, running, label }: { hue: Hue; running: boolean; label: string }) {
  const lit = litSegments(running);
  return (
    <div
      role="meter"
      aria-label={`${label} activity`}
      aria-valuemin={0}
      aria-valuemax={METER_SEGMENTS}
      aria-valuenow={lit}
      aria-valuetext={running ? `${lit} of ${METER_SEGMENTS} segments lit` : "idle"}
      className="flex h-[140px] w-3 flex-col-reverse gap-[2px]"
      data-testid="level-meter"
      data-lit={lit}
    >
      {Array.from({ length: METER_SEGMENTS }, (_, index) => {
        const isLit = index < lit;
        const isTop = isLit && index === lit - 1;
        const className = isLit
          ? `${BG[segmentTone(index, hue)]} ${isTop ? "opacity-60" : "meter-flicker"}`
          : "bg-zinc-800 opacity-20";
        return <div key={index} className={`h-[10px] w-full shrink-0 rounded-[1px] ${className}`} data-lit={isLit || undefined} />;
      })}
    </div>
  );
}
