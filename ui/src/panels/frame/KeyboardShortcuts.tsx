// The window's one key handler, the "Skip to task" link and the shortcut sheet. Installed once in the
// frame, inside the compare view's host so the compare shortcut can open it.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { canRetry } from "../../console/sending";
import { CHANNEL_KEYS } from "../../state/channels";
import { answerToCopy, lastCodeBlock } from "../common/answerCopy";
import { copyText } from "../common/clipboard";
import { useOpenCompare } from "../common/compareContext";
import { useConsole } from "../common/consoleContext";
import type { Page } from "../common/frameContext";
import { matchShortcut, shortcutOf, shortcutText, SHORTCUTS, type ShortcutMatch } from "../common/shortcuts";
import { focusTaskField } from "./useSummon";

interface Props {
  page: Page;
  signedIn: boolean;
  onNavigate(page: Page): void;
  onFlipMinimized(): void;
}

const HISTORY_SEARCH = 'input[aria-label="Search history"]';
const PAGE_OF = { "page-dashboard": "dashboard", "page-telemetry": "telemetry", "page-history": "history", "page-profile": "profile" } as const;

// The channel whose answer has the focus: a deck strip or a compare column.
function focusedChannel(): string | undefined {
  const holder = document.activeElement?.closest<HTMLElement>("[data-column], [data-channel]");
  return holder?.dataset.column ?? holder?.dataset.channel;
}

export function KeyboardShortcuts({ page, signedIn, onNavigate, onFlipMinimized }: Props) {
  const console = useConsole();
  const openCompare = useOpenCompare();
  const [sheetOpen, setSheetOpen] = useState(false);
  const focusTask = useCallback(() => {
    onNavigate("dashboard");
    focusTaskField();
  }, [onNavigate]);

  // At start the focus is in the task field, ready to type.
  useEffect(() => focusTaskField(), []);

  // Runs the shortcut; false when it does not apply here, so the key keeps its usual meaning.
  const run = useCallback(
    (match: ShortcutMatch): boolean => {
      const state = console.getState();
      switch (match.id) {
        case "focus-task":
          focusTask();
          return true;
        case "toggle-channel":
          console.toggleSelected(CHANNEL_KEYS[match.index ?? 0]);
          return true;
        case "compare":
          if (!state.latestTask) return false;
          openCompare({});
          return true;
        case "copy-answer":
        case "copy-code": {
          const answer = answerToCopy(state, focusedChannel());
          const text = answer?.text && (match.id === "copy-answer" ? answer.text : lastCodeBlock(answer.text));
          if (text) void copyText(text);
          return true;
        }
        case "retry-failed":
          for (const key of CHANNEL_KEYS) if (state.channels[key].failure && canRetry(state, key)) void console.retryChannel(key);
          return true;
        case "page-dashboard":
        case "page-telemetry":
        case "page-history":
        case "page-profile":
          if (match.id === "page-profile" && !signedIn) return false;
          onNavigate(PAGE_OF[match.id]);
          return true;
        case "search-history":
          if (page !== "history") return false;
          document.querySelector<HTMLInputElement>(HISTORY_SEARCH)?.focus();
          return true;
        case "minimize":
          onFlipMinimized();
          return true;
        case "sheet":
          setSheetOpen(true);
          return true;
        default:
          return false;
      }
    },
    [console, focusTask, openCompare, onNavigate, onFlipMinimized, page, signedIn],
  );

  useEffect(() => {
    function onKeyDown(event: KeyboardEvent): void {
      if (event.defaultPrevented) return;
      const match = matchShortcut(event);
      if (!match) return;
      // A dialog keeps the keyboard to itself, but for the copy keys.
      if (document.querySelector('[aria-modal="true"]') && !shortcutOf(match.id).inDialogs) return;
      if (run(match)) event.preventDefault();
    }
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [run]);

  return (
    <>
      <a
        href="#task"
        onClick={(event) => {
          event.preventDefault();
          focusTask();
        }}
        className="sr-only focus:not-sr-only focus:fixed focus:left-2 focus:top-2 focus:z-[60] focus:rounded focus:border focus:border-emerald-500 focus:bg-black focus:px-2 focus:py-1 focus:text-[11px] focus:font-bold focus:text-emerald-200"
      >
        Skip to task
      </a>
      {sheetOpen && <ShortcutSheet onClose={() => setSheetOpen(false)} />}
    </>
  );
}

export function ShortcutSheet({ onClose }: { onClose(): void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const opener = document.activeElement;
    close.current?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);
  function onKeyDown(event: ReactKeyboardEvent<HTMLDivElement>): void {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "Tab") {
      // Its one control keeps the focus while it is open.
      event.preventDefault();
      close.current?.focus();
    }
  }
  return (
    <div className="fixed inset-0 z-50 flex items-start justify-center bg-black/80 p-4" onKeyDown={onKeyDown}>
      <div role="dialog" aria-modal="true" aria-labelledby="shortcut-sheet-title" className="flex w-full max-w-md flex-col gap-2 rounded-lg border border-zinc-700 bg-[#07080b] p-3 text-xs">
        <h2 id="shortcut-sheet-title" className="font-heading text-xs font-bold tracking-widest text-zinc-100">
          KEYBOARD SHORTCUTS
        </h2>
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
          {SHORTCUTS.map((shortcut) => (
            <div key={shortcut.id} className="contents">
              <dt className="font-bold text-emerald-300">{shortcutText(shortcut.id)}</dt>
              <dd className="text-zinc-300">{shortcut.label}</dd>
            </div>
          ))}
        </dl>
        <button
          ref={close}
          type="button"
          onClick={onClose}
          className="self-end rounded border border-zinc-600 px-3 py-0.5 text-[10px] font-bold text-zinc-200 hover:bg-zinc-500/10"
        >
          CLOSE
        </button>
      </div>
    </div>
  );
}
