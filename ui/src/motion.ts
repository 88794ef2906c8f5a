// Motion that never stops (the pulsing dots, the deck's sweep, the meters' flicker, the answer's
// cursor) makes the engine draw the whole window every frame for as long as the page is open. Drawn
// on the CPU, without a GPU, that kept most of a core busy while the console sat idle, so there it
// stands still, as it does for people who ask their system for less motion. Spinners still turn: they
// show work going on and stop with it. Not SENDING's (`long-spinner`): it turns until the slowest answer
// is in, while the strips' growing text already shows the work, and drawn on the CPU it alone had every
// frame of six streaming answers cost a sixth more.
export const CALM_CLASS = "calm";

export interface MotionFacts {
  rendersInSoftware: boolean;
  prefersReducedMotion: boolean;
}

export function wantsCalmMotion({ rendersInSoftware, prefersReducedMotion }: MotionFacts): boolean {
  return rendersInSoftware || prefersReducedMotion;
}

export function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}
