import { useEffect } from "react";
import { onSummoned } from "../../bridge/window";
import type { Page } from "../common/frameContext";

// The task field, as the composer labels it.
const TASK_FIELD = 'textarea[aria-label="Task"]';

// How long the field is waited for: the dashboard, its console panel and an expanding window may each
// take a moment after the navigation before this.
const FIELD_WAIT_MS = 3_000;

// Focuses the task field now, or as soon as it is rendered. Frames are not drawn while the window is
// hidden, so this waits on the document's changes rather than on the next frame.
export function focusTaskField(): void {
  const find = () => document.querySelector<HTMLTextAreaElement>(TASK_FIELD);
  const present = find();
  if (present) {
    present.focus();
    return;
  }
  const observer = new MutationObserver(() => {
    const field = find();
    if (!field) return;
    stop();
    field.focus();
  });
  const giveUp = setTimeout(() => stop(), FIELD_WAIT_MS);
  function stop(): void {
    observer.disconnect();
    clearTimeout(giveUp);
  }
  observer.observe(document.body, { childList: true, subtree: true });
}

// When the shell summons the toolbar (global hotkey, `ombrix --show`, another start, the tray), the
// console opens expanded on the dashboard with the focus in the task field, ready to type.
export function useSummon(navigate: (page: Page) => void, subscribe: (listener: () => void) => () => void = onSummoned): void {
  useEffect(
    () =>
      subscribe(() => {
        navigate("dashboard");
        focusTaskField();
      }),
    [navigate, subscribe],
  );
}
