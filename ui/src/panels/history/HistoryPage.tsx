// The history page: every kept run, newest first, found again by any word of its task or answers.
// A run opens in the compare view; Send again puts its task back into the composer.
import { History, Search, Send, Trash2, Columns3 } from "lucide-react";
import { useEffect, useMemo } from "react";
import type { HistoryRun } from "../../bridge/commands.generated";
import { formatEventTime } from "../../export/format";
import { CHANNELS, isChannelKey } from "../../state/channels";
import { nativeBridge, type CommandBridge } from "../../surroundings/deps";
import { useConsole } from "../common/consoleContext";
import { useOpenCompare } from "../common/compareContext";
import { ConfirmAction } from "../common/ConfirmAction";
import { NoticeBanner } from "../common/NoticeBanner";
import { useStoreState } from "../common/useStore";
import { createHistoryView, HISTORY_QUERY_MAX_BYTES } from "./historyView";
import { queryWords, snippetParts, type SnippetPart } from "./snippet";

export interface HistoryPageProps {
  bridge?: CommandBridge;
  onSendAgain(task: string): void;
}

const BUTTON =
  "flex items-center gap-1 rounded border px-2 py-0.5 text-[10px] font-bold focus-visible:outline focus-visible:outline-2 focus-visible:outline-emerald-400 disabled:opacity-40";

function channelLabel(channel: string): string {
  return isChannelKey(channel) ? CHANNELS[channel].label : channel;
}

// The first of the task and the answers in which a query word occurs; the task when none does.
function bestText(run: HistoryRun, words: readonly string[]): string {
  const texts = [run.task, ...run.answers.map((answer) => answer.text ?? answer.error ?? "")];
  if (words.length === 0) return run.answers.find((answer) => answer.text)?.text ?? run.task;
  return texts.find((text) => snippetParts(text, words).some((part) => part.hit)) ?? run.task;
}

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
    <li className="flex flex-col gap-1 rounded border border-zinc-800 bg-zinc-900/40 p-2" data-testid="history-run">
      <div className="flex flex-wrap items-center gap-2 text-[10px]">
        <time dateTime={run.savedAt} className="font-mono text-zinc-400">
          {formatEventTime(run.savedAt)}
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
      <Snippet parts={snippetParts(bestText(run, words), words)} />
    </li>
  );
}

export function HistoryPage({ bridge = nativeBridge, onSendAgain }: HistoryPageProps) {
  const console = useConsole();
  const view = useMemo(() => createHistoryView(bridge, console), [bridge, console]);
  useEffect(() => {
    view.open();
    return () => view.close();
  }, [view]);
  const state = useStoreState(view.store);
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
      {state.error ? (
        <p role="alert" className="py-6 text-center text-rose-300">
          {state.error}
        </p>
      ) : state.runs.length === 0 ? (
        <p className="py-6 text-center text-zinc-400">
          {state.loading ? "Searching…" : state.query.trim() === "" ? "No runs kept yet. Send a task from the dashboard." : "No run matches every word."}
        </p>
      ) : (
        <ol className="flex flex-col gap-2" aria-label="Runs">
          {state.runs.map((run) => (
            <RunItem
              key={run.id}
              run={run}
              words={words}
              onOpen={() => openCompare({ run })}
              onSendAgain={() => onSendAgain(run.task)}
              onDelete={() => void view.deleteRun(run.id)}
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
