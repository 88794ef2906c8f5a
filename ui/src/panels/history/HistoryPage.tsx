// The history page: every kept run, newest first, found again by any word of its task or answers.
// A run opens in the compare view; Send again puts its task back into the composer.
import { History, Search, Send, Trash2, Columns3 } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import type { HistoryRun } from "../../bridge/commands.generated";
import { CHANNELS, isChannelKey } from "../../state/channels";
import { formatDateTime } from "../../state/dates";
import { nativeBridge, systemClock, type Clock, type CommandBridge } from "../../surroundings/deps";
import { useConsole } from "../common/consoleContext";
import { useOpenCompare } from "../common/compareContext";
import { ConfirmAction } from "../common/ConfirmAction";
import { NoticeBanner } from "../common/NoticeBanner";
import { useStoreState } from "../common/useStore";
import { createHistoryView, HISTORY_QUERY_MAX_BYTES } from "./historyView";
import { queryWords, snippetParts, type SnippetPart } from "./snippet";

export interface HistoryPageProps {
  bridge?: CommandBridge;
  clock?: Pick<Clock, "setTimeout" | "clearTimeout">;
  onSendAgain(task: string, channels: readonly string[]): void;
}

const BUTTON =
  "flex items-center gap-1 rounded border px-2 py-0.5 text-[10px] font-bold focus-visible:outline focus-visible:outline-2 focus-visible:outline-emerald-400 disabled:opacity-40";

function channelLabel(channel: string): string {
  return isChannelKey(channel) ? CHANNELS[channel].label : channel;
}

interface SnippetSource {
  text: string;
  // An answer's Markdown, shown as plain text; the task and an error are plain already.
  markdown: boolean;
}

// The first of the task and the answers in which a query word occurs; the task when none does.
function bestText(run: HistoryRun, words: readonly string[]): SnippetSource {
  const task = { text: run.task, markdown: false };
  const answers = run.answers.map((answer) => (answer.text !== null ? { text: answer.text, markdown: true } : { text: answer.error ?? "", markdown: false }));
  if (words.length === 0) return answers.find((answer) => answer.markdown && answer.text) ?? task;
  return [task, ...answers].find((source) => snippetOf(source, words).some((part) => part.hit)) ?? task;
}

const snippetOf = (source: SnippetSource, words: readonly string[]): SnippetPart[] => snippetParts(source.text, words, undefined, source.markdown);

function Snippet({ parts }: { parts: readonly SnippetPart[] }) {
  return (
    <p className="break-words text-[11px] leading-snug text-zinc-400">
      {parts.map((part, index) =>
        part.hit ? (
          <mark key={index} className="rounded-sm bg-amber-400/25 px-0.5 text-amber-100">
            {part.text}
          </mark>
        ) : (
          <span key={index}>{part.text}</span>
        ),
      )}
    </p>
  );
}

function RunItem({ run, words, onOpen, onSendAgain, onDelete }: { run: HistoryRun; words: readonly string[]; onOpen(): void; onSendAgain(): void; onDelete(): void }) {
  const failed = run.answers.filter((answer) => answer.text === null).length;
  return (
    // Focusable from code only: focus lands here after a delete next to it, or after its UNDO.
    <li
      tabIndex={-1}
      data-run-id={run.id}
      className="flex flex-col gap-1 rounded border border-zinc-800 bg-zinc-900/40 p-2 outline-none focus-visible:ring-1 focus-visible:ring-emerald-500 focus:border-emerald-700"
      data-testid="history-run"
    >
      <div className="flex flex-wrap items-center gap-2 text-[10px]">
        <time dateTime={run.savedAt} className="font-mono text-zinc-400">
          {formatDateTime(run.savedAt)}
        </time>
        <span className="flex flex-wrap gap-1" aria-label="Channels">
          {run.answers.map((answer) => (
            <span key={answer.channel} className={`rounded border px-1 font-bold ${answer.text === null ? "border-rose-800 text-rose-300" : "border-zinc-700 text-zinc-300"}`}>
              {channelLabel(answer.channel)}
            </span>
          ))}
        </span>
        {failed > 0 && <span className="text-rose-300">{failed} failed</span>}
        <span className="ml-auto flex gap-1">
          <button type="button" onClick={onOpen} className={`${BUTTON} border-cyan-700 text-cyan-300`}>
            <Columns3 size={11} aria-hidden /> OPEN
          </button>
          <button type="button" onClick={onSendAgain} className={`${BUTTON} border-emerald-700 text-emerald-300`}>
            <Send size={11} aria-hidden /> SEND AGAIN
          </button>
          <button type="button" aria-label="Delete run" title="Delete run" onClick={onDelete} className={`${BUTTON} border-zinc-700 text-zinc-400 hover:text-rose-300`}>
            <Trash2 size={11} aria-hidden />
          </button>
        </span>
      </div>
      <p className="line-clamp-2 break-words text-xs font-bold text-zinc-100">{run.task}</p>
      <Snippet parts={snippetOf(bestText(run, words), words)} />
    </li>
  );
}

// Where focus goes once the list has changed: a run by id, the row now at an index (the one after a
// deleted row, or the one before when it was the last), or the search box when no row is left.
type FocusAfter = { id: string } | { index: number };

function useFocusAfter(list: RefObject<HTMLOListElement>, search: RefObject<HTMLInputElement>, runs: readonly HistoryRun[]) {
  const wanted = useRef<FocusAfter>();
  useLayoutEffect(() => {
    const after = wanted.current;
    if (!after) return;
    wanted.current = undefined;
    const rows = [...(list.current?.querySelectorAll<HTMLElement>(":scope > [data-run-id]") ?? [])];
    const row = "id" in after ? rows.find((item) => item.dataset.runId === after.id) : rows[Math.min(after.index, rows.length - 1)];
    (row ?? search.current)?.focus();
  }, [runs, list, search]);
  return (after: FocusAfter) => (wanted.current = after);
}

export function HistoryPage({ bridge = nativeBridge, clock = systemClock, onSendAgain }: HistoryPageProps) {
  const console = useConsole();
  const view = useMemo(() => createHistoryView(bridge, console, clock), [bridge, console, clock]);
  useEffect(() => {
    view.open();
    // A delete held for UNDO is sent when the page goes, the window's close included.
    const hidden = () => void view.flush();
    window.addEventListener("pagehide", hidden);
    return () => {
      window.removeEventListener("pagehide", hidden);
      view.close();
    };
  }, [view]);
  const state = useStoreState(view.store);
  const list = useRef<HTMLOListElement>(null);
  const search = useRef<HTMLInputElement>(null);
  // Opening HIST is for finding a run: the search box takes the focus.
  useEffect(() => search.current?.focus(), []);
  const focusAfter = useFocusAfter(list, search, state.runs);

  function deleteRun(id: string): void {
    focusAfter({ index: state.runs.findIndex((run) => run.id === id) });
    view.deleteRun(id);
  }

  function undo(): void {
    const id = view.undo();
    if (id !== undefined) focusAfter({ id });
  }
  const openCompare = useOpenCompare();
  const words = useMemo(() => queryWords(state.query), [state.query]);

  return (
    <section className="flex flex-col gap-3 p-4 text-xs" aria-label="History" aria-busy={state.loading} data-shown-query={state.shownQuery}>
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="flex items-center gap-2 text-sm font-bold text-zinc-100">
            <History size={16} aria-hidden className="text-emerald-400" /> History
          </h2>
          <p className="text-zinc-400">
            {state.query.trim() !== ""
              ? `${state.total} ${state.total === 1 ? "run matches" : "runs match"}`
              : `${state.total} ${state.total === 1 ? "run" : "runs"} kept on this computer`}
          </p>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <button
            type="button"
            role="switch"
            aria-checked={state.saving}
            onClick={() => view.setSaving(!state.saving)}
            className={`${BUTTON} ${state.saving ? "border-emerald-600 text-emerald-300" : "border-zinc-600 text-zinc-300"}`}
          >
            SAVE NEW RUNS: {state.saving ? "ON" : "OFF"}
          </button>
          <ConfirmAction
            question={`Delete all ${state.total} saved runs?`}
            disabled={state.total === 0 && state.query.trim() === ""}
            onConfirm={view.clearAll}
            className={`${BUTTON} border-rose-800 text-rose-300`}
          >
            <Trash2 size={11} aria-hidden /> CLEAR HISTORY
          </ConfirmAction>
        </div>
      </header>
      <p className="text-[11px] text-zinc-400">
        {state.saving
          ? "Every task you send is kept here with its answers, on this computer only."
          : "Saving is off: new tasks are not kept. The runs below stay until you delete them."}
      </p>
      {state.notice && <NoticeBanner text={state.notice} onDismiss={view.dismissNotice} />}
      <label className="flex items-center gap-2 rounded border border-zinc-700 bg-zinc-900 px-2 py-1 focus-within:border-emerald-600">
        <Search size={13} aria-hidden className="text-zinc-400" />
        <input
          ref={search}
          type="search"
          aria-label="Search history"
          value={state.query}
          // Code units, not bytes: a bound on what is held while typing; the byte limit is checked on send.
          maxLength={HISTORY_QUERY_MAX_BYTES}
          placeholder="Search tasks, answers, channels and models…"
          onChange={(event) => view.setQuery(event.target.value)}
          className="flex-1 bg-transparent text-zinc-100 placeholder:text-zinc-500 focus:outline-none"
        />
      </label>
      {state.actionError && (
        <p role="alert" className="rounded border border-rose-800 bg-rose-950/40 px-2 py-1 text-rose-300">
          {state.actionError}
        </p>
      )}
      <div role="status" className="min-h-0">
        {state.undoable && (
          <p className="flex items-center gap-2 rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-300">
            <span className="min-w-0 flex-1 truncate">Run deleted: {state.undoable.task}</span>
            <button type="button" onClick={undo} className={`${BUTTON} border-emerald-700 text-emerald-300`}>
              UNDO
            </button>
          </p>
        )}
      </div>
      {state.error ? (
        <p role="alert" className="py-6 text-center text-rose-300">
          {state.error}
        </p>
      ) : state.runs.length === 0 ? (
        <p className="py-6 text-center text-zinc-400">
          {state.loading ? "Searching…" : state.query.trim() === "" ? "No runs kept yet. Send a task from the dashboard." : "No run matches every word."}
        </p>
      ) : (
        <ol ref={list} className="flex flex-col gap-2" aria-label="Runs">
          {state.runs.map((run) => (
            <RunItem
              key={run.id}
              run={run}
              words={words}
              onOpen={() => openCompare({ run })}
              onSendAgain={() => onSendAgain(run.task, run.answers.map((answer) => answer.channel))}
              onDelete={() => deleteRun(run.id)}
            />
          ))}
        </ol>
      )}
      {state.runs.length < state.total && !state.error && (
        <button type="button" onClick={() => void view.loadMore()} disabled={state.loading} className={`${BUTTON} self-center border-zinc-600 text-zinc-300`}>
          LOAD MORE ({state.total - state.runs.length} more)
        </button>
      )}
    </section>
  );
}
