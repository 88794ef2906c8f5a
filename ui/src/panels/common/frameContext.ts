// Values the frame holds and several pages share.
import { createContext, useContext } from "react";
import type { KeyHintMap } from "./derive";

// The signed-in user as the frame shows it.
export interface AccountUser {
  email: string;
}

export type WandbMode = 0 | 1 | 2;
export type Page = "dashboard" | "profile" | "telemetry" | "history" | "protections";

// Text another page put into the composer (Send again), taken once by the composer.
export interface ComposerDraft {
  text: string;
}

export interface FrameValues {
  gridConnected: boolean;
  setGridConnected(connected: boolean): void;
  wandbMode: WandbMode;
  setWandbMode(mode: number): void;
  keyHints: KeyHintMap;
  user: AccountUser | null;
  navigate(page: Page): void;
  // Opens the sign-in dialog; once signed in, the frame goes on to `then`.
  requestSignIn(then?: Page): void;
  draft: ComposerDraft | null;
  takeDraft(): void;
}

export const FrameContext = createContext<FrameValues | null>(null);

export function useFrame(): FrameValues {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("useFrame needs a FrameContext provider");
  return frame;
}

// Any number becomes 0, 1 or 2.
export function clampWandbMode(mode: number): WandbMode {
  if (!(mode >= 1)) return 0;
  return mode >= 2 ? 2 : 1;
}
