// Window sizing requests; their failures are ignored, the window system has the last word.
import { hasNativeBridge, invokeCommand } from "./bridge";

export function expandWindow(): void {
  if (!hasNativeBridge()) return;
  invokeCommand("set_toolbar_expanded", { expanded: true }).catch(() => undefined);
}

export function startResize(): void {
  if (!hasNativeBridge()) return;
  invokeCommand("start_resize").catch(() => undefined);
}
