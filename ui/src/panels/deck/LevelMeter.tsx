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
      {/* The lit segments below the top one flicker together as one group: one animated layer per meter
          rather than one per segment, which made every frame of the page dearer while answers stream. */}
      {lit > 1 && (
        <div className="meter-flicker flex shrink-0 flex-col-reverse gap-[2px]">
          {Array.from({ length: lit - 1 }, (_, index) => (
            <Segment key={index} tone={BG[segmentTone(index, hue)]} lit />
          ))}
        </div>
      )}
      {lit > 0 && <Segment tone={`${BG[segmentTone(lit - 1, hue)]} opacity-60`} lit />}
      {Array.from({ length: METER_SEGMENTS - lit }, (_, index) => (
        <Segment key={lit + index} tone="bg-zinc-800 opacity-20" />
      ))}
    </div>
  );
}

function Segment({ tone, lit }: { tone: string; lit?: boolean }) {
  return <div className={`h-[10px] w-full shrink-0 rounded-[1px] ${tone}`} data-lit={lit || undefined} />;
}
