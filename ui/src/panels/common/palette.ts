// Colours of the six channel hues and the named tones, as literal utility classes so the style
// compiler keeps them.
import type { Hue } from "../../state/channels";

export type Tone = Hue | "rose" | "orange" | "slate";

export const RGB: Readonly<Record<Tone, string>> = {
  emerald: "16, 185, 129",
  cyan: "6, 182, 212",
  amber: "245, 158, 11",
  violet: "139, 92, 246",
  lime: "132, 204, 22",
  sky: "14, 165, 233",
  rose: "244, 63, 94",
  orange: "249, 115, 22",
  slate: "100, 116, 139",
};

export const TEXT: Readonly<Record<Tone, string>> = {
  emerald: "text-emerald-400",
  cyan: "text-cyan-400",
  amber: "text-amber-400",
  violet: "text-violet-400",
  lime: "text-lime-400",
  sky: "text-sky-400",
  rose: "text-rose-400",
  orange: "text-orange-400",
  slate: "text-slate-400",
};

export const BG: Readonly<Record<Tone, string>> = {
  emerald: "bg-emerald-500",
  cyan: "bg-cyan-500",
  amber: "bg-amber-500",
  violet: "bg-violet-500",
  lime: "bg-lime-500",
  sky: "bg-sky-500",
  rose: "bg-rose-500",
  orange: "bg-orange-500",
  slate: "bg-slate-500",
};

// A soft glow of the tone's base colour.
export function glow(tone: Tone, strength = 0.35): string {
  return `0 0 14px rgba(${RGB[tone]}, ${strength})`;
}
