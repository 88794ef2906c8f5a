import { useEffect } from "react";
import { onSummoned } from "../../bridge/window";
import type { Page } from "../common/frameContext";

// The task field, as the composer labels it.
const TASK_FIELD = 'textarea[aria-label="Task"]';

// When the shell summons the toolbar (global hotkey, `ombrix --show`, another start, the tray), the
// console opens expanded on the dashboard with the focus in the task field, ready to type.
export function useSummon(navigate: (page: Page) => void, subscribe: (listener: () => void) => () => void = onSummoned): void {
  useEffect(
    () =>
      subscribe(() => {
        navigate("dashboard");
        // The dashboard may only render with this change: focus once it has.
        requestAnimationFrame(() => document.querySelector<HTMLTextAreaElement>(TASK_FIELD)?.focus());
      }),
    [navigate, subscribe],
  );
}
