// The compare view: the task as sent, then one column per channel that took part, each scrolling on
// its own, as many side by side as the layout asks (the rest scroll sideways), or one at full width
// behind a row of channel tabs. Answers are untrusted Markdown (see AnswerMarkdown).
import { Loader2, X } from "lucide-react";
import { useContext, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { answerSource, answerState, knownCost, latestRun, runForChannel } from "../../console/latestRun";
import { CHANNELS, isChannelKey } from "../../state/channels";
import { formatDateTime } from "../../state/dates";
import type { AnswerState, Run, RunAnswer } from "../../state/runAnswers";
import { browserDeps, type KeyValueStorage } from "../../surroundings/deps";
import { COMPARE_LAYOUTS, readCompareLayout, writeCompareLayout, type CompareLayout } from "../../state/settings";
import type { ConsoleState } from "../../state/types";
import { ConsoleContext } from "../common/consoleContext";
import { CopyButton, SMALL_BUTTON } from "../common/CopyButton";
import { groupedTokens } from "../common/derive";
import { ErrorAnswer } from "../common/ErrorAnswer";
import { useFollowTail } from "../common/followTail";
import { TEXT } from "../common/palette";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { costText, durationText, figureMarks, MARK_TEXT, NO_FIGURE, speedText, type ColumnFigures, type FigureMark } from "./figures";
import { channelAfterMove, channelMoveFor, shownColumns } from "./layout";
import "./answer.css";

export interface CompareViewProps {
  // A saved run; without one the view follows the console's latest task.
  run?: Run;
  // The channel the view opens on, alone at full width; without one every answer shows side by side.
  focus?: string;
  onClose(): void;
  storage?: KeyValueStorage;
}

const STATE_LOOK: Readonly<Record<AnswerState, { label: string; className: string }>> = {
  answered: { label: "ANSWERED", className: "border-emerald-800 text-emerald-300" },
  error: { label: "ERROR", className: "border-rose-700 bg-rose-950/60 text-rose-300" },
  blocked: { label: "BLOCKED", className: "border-orange-700 bg-orange-950/50 text-orange-300" },
  "fuse-tripped": { label: "FUSE TRIPPED", className: "border-rose-500 bg-rose-500/20 text-rose-200" },
  killed: { label: "KILLED", className: "border-rose-900 text-rose-400" },
  waiting: { label: "WAITING", className: "border-zinc-700 text-zinc-400" },
};

const noSubscription = () => () => undefined;
const noState = (): ConsoleState | undefined => undefined;

// The run to show: the one given, or the console's latest task as it stands now.
function useShownRun(run: Run | undefined, focus: string | undefined): Run | undefined {
  const console = useContext(ConsoleContext);
  const state = useSyncExternalStore(console?.subscribe ?? noSubscription, console?.getState ?? noState);
  if (run || !state) return run;
  return focus !== undefined && isChannelKey(focus) ? runForChannel(state, focus) : latestRun(state);
}

function focusable(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('button:not([disabled]), a[href], [tabindex="0"]')];
}

// Where the arrow keys belong to what has the focus: a box that scrolls sideways, or a text field.
function keysOwnedBy(target: EventTarget): boolean {
  return target instanceof Element && target.closest(".md-table, pre, input, textarea, select") !== null;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const resized = () => setWidth(window.innerWidth);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  return width;
}

function columnOf(root: HTMLElement | null, channel: string | undefined): HTMLElement | null {
  if (!root || channel === undefined) return null;
  return root.querySelector<HTMLElement>(`[data-column="${CSS.escape(channel)}"]`);
}

export default function CompareView({ run: given, focus, onClose, storage = browserDeps().storage }: CompareViewProps) {
  const run = useShownRun(given, focus);
  const dialog = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<CompareLayout>(() => readCompareLayout(storage));
  const [alone, setAlone] = useState(focus !== undefined);
  const [current, setCurrent] = useState<string | undefined>(focus);
  // Bumped on each move by key or tab, so the column moved to takes the focus even when it is the same.
  const [moved, setMoved] = useState(0);
  const width = useWindowWidth();
  const answers = run?.answers ?? [];
  const channels = answers.map((answer) => answer.channel);
  const figures = answers.map(figuresOf);
  const marks = figureMarks(figures);
  const shown = current !== undefined && channels.includes(current) ? current : channels[0];

  useEffect(() => {
    const root = dialog.current;
    if (!root) return;
    const column = columnOf(root, focus);
    if (column) {
      column.scrollIntoView?.({ block: "nearest", inline: "center" });
      column.querySelector<HTMLElement>("[data-answer-body]")?.focus({ preventScroll: true });
    } else {
      // The first answer is what the view is opened to read.
      (root.querySelector<HTMLElement>("[data-answer-body]") ?? root).focus({ preventScroll: true });
    }
    // Only when the view opens or is pointed at another column.
  }, [focus]);

  useEffect(() => {
    if (moved === 0) return;
    const column = columnOf(dialog.current, shown);
    column?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    column?.querySelector<HTMLElement>("[data-answer-body]")?.focus({ preventScroll: true });
  }, [moved, shown]);

  function chooseLayout(next: CompareLayout): void {
    writeCompareLayout(storage, next);
    setLayout(next);
    setAlone(false);
  }

  function show(channel: string | undefined): void {
    setCurrent(channel);
    setMoved((count) => count + 1);
  }

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>): void {
    if (event.key === "Escape") {
      event.stopPropagation();
      onClose();
      return;
    }
    const move = channelMoveFor(event.key, event.altKey || event.ctrlKey || event.metaKey || event.shiftKey);
    if (move && !keysOwnedBy(event.target)) {
      event.preventDefault();
      const focusedColumn = (event.target as Element).closest?.("[data-column]") as HTMLElement | null;
      show(channelAfterMove(channels, focusedColumn?.dataset.column ?? shown, move));
      return;
    }
    // Tab stays inside the view while it is open.
    if (event.key !== "Tab" || !dialog.current) return;
    const stops = focusable(dialog.current);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    if (event.shiftKey && (document.activeElement === first || document.activeElement === dialog.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  return (
    <div className="fixed inset-0 z-50 flex bg-black/80 p-2 sm:p-4" onMouseDown={onClose} data-testid="compare-backdrop">
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="compare-title"
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onMouseDown={(event) => event.stopPropagation()}
        className="flex min-h-0 w-full flex-col gap-2 rounded-lg border border-zinc-700 bg-[#07080b] p-3 text-zinc-200 shadow-2xl outline-none"
      >
        <div className="flex items-center gap-2">
          <h2 id="compare-title" className="font-heading text-sm font-bold tracking-widest text-zinc-100">
            COMPARE ANSWERS
          </h2>
          <span className="text-[10px] text-zinc-400">
            {answers.length} channel{answers.length === 1 ? "" : "s"}
            {run?.savedAt && ` · saved ${formatDateTime(run.savedAt)}`}
          </span>
          <div className="flex-1" />
          {answers.length > 1 && (
            <LayoutSwitch layout={layout} alone={alone} onLayout={chooseLayout} onAlone={() => setAlone(true)} />
          )}
          <button
            type="button"
            aria-label="Close"
            title="Close (Esc)"
            onClick={onClose}
            className={`${SMALL_BUTTON} border-zinc-700 px-1 text-zinc-300 hover:bg-zinc-500/10`}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <section aria-label="Task as sent" className="rounded border border-zinc-800 bg-black/60 p-2">
          <h3 className="mb-1 text-[9px] font-bold tracking-widest text-zinc-400">TASK AS SENT</h3>
          <p className="max-h-24 overflow-y-auto whitespace-pre-wrap break-words text-xs text-zinc-100" data-testid="compare-task">
            {run?.task ?? ""}
          </p>
        </section>
        {answers.length === 0 ? (
          <p className="p-4 text-center text-xs text-zinc-400">No task has been sent yet.</p>
        ) : (
          <>
            {alone && <ChannelTabs channels={channels} shown={shown} onShow={show} />}
            <div
              id="compare-answers"
              className="compare-columns min-h-0 flex-1"
              style={{ ["--columns" as string]: alone ? 1 : shownColumns(layout, answers.length, width) }}
            >
              {answers.map((answer, index) => (
                <AnswerColumn
                  key={answer.channel}
                  answer={answer}
                  figures={figures[index]}
                  marks={marks.get(answer.channel)}
                  focused={answer.channel === (alone ? shown : focus)}
                  hidden={alone && answer.channel !== shown}
                />
              ))}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function channelName(channel: string): string {
  return isChannelKey(channel) ? CHANNELS[channel].label : channel;
}

const LAYOUT_LABEL: Readonly<Record<CompareLayout, string>> = { auto: "AUTO", "1": "1", "2": "2", "3": "3" };

// Side by side in Auto, 1, 2 or 3 columns (remembered), or one answer alone at full width.
function LayoutSwitch({ layout, alone, onLayout, onAlone }: { layout: CompareLayout; alone: boolean; onLayout(next: CompareLayout): void; onAlone(): void }) {
  const look = (on: boolean) => `${SMALL_BUTTON} px-1.5 ${on ? "border-emerald-600 bg-emerald-500/15 text-emerald-200" : "border-zinc-700 text-zinc-300 hover:bg-zinc-500/10"}`;
  return (
    <div role="group" aria-label="Layout" className="flex items-center gap-1 text-[10px] text-zinc-400">
      <span aria-hidden="true">COLUMNS</span>
      {COMPARE_LAYOUTS.map((choice) => (
        <button
          key={choice}
          type="button"
          aria-pressed={!alone && layout === choice}
          aria-label={choice === "auto" ? "Columns: auto" : `Columns: ${choice}`}
          onClick={() => onLayout(choice)}
          className={look(!alone && layout === choice)}
        >
          {LAYOUT_LABEL[choice]}
        </button>
      ))}
      <button type="button" aria-pressed={alone} title="One answer at full width (← → 1–6 move between channels)" onClick={onAlone} className={look(alone)}>
        FOCUS
      </button>
    </div>
  );
}

// The row of channels above the one answer shown at full width.
function ChannelTabs({ channels, shown, onShow }: { channels: readonly string[]; shown: string | undefined; onShow(channel: string): void }) {
  return (
    <div role="tablist" aria-label="Channels" className="flex flex-wrap gap-1">
      {channels.map((channel, index) => (
        <button
          key={channel}
          type="button"
          role="tab"
          aria-selected={channel === shown}
          aria-controls="compare-answers"
          tabIndex={channel === shown ? 0 : -1}
          title={`${channelName(channel)} (${index + 1})`}
          onClick={() => onShow(channel)}
          className={`${SMALL_BUTTON} px-2 ${channel === shown ? "border-emerald-600 bg-emerald-500/15 text-emerald-200" : "border-zinc-700 text-zinc-300 hover:bg-zinc-500/10"}`}
        >
          {channelName(channel)}
        </button>
      ))}
    </div>
  );
}

interface ShownFigures extends ColumnFigures {
  tokensPerSecond?: number;
  tokens?: number;
}

// What a column's figures row shows; a figure the run does not have (a saved run keeps no first-token
// time or speed, an older turn of a strip keeps none) is absent and shows as "—".
function figuresOf(answer: RunAnswer): ShownFigures {
  const state = answerState(answer);
  const known = answer.figuresKnown !== false && state !== "waiting";
  return {
    channel: answer.channel,
    answered: state === "answered",
    firstTokenMs: answer.firstTokenMs,
    tokensPerSecond: answer.tokensPerSecond,
    totalMs: known ? answer.latencyMs : undefined,
    tokens: known ? answer.totalTokens : undefined,
    costUsd: known ? (answer.costUsd ?? knownCost(answer.channel, answer.totalTokens)) : undefined,
  };
}

function Figure({ label, title, value, mark }: { label: string; title: string; value: string; mark?: FigureMark }) {
  return (
    <div className="flex items-baseline gap-1">
      <dt title={title}>{label}</dt>
      <dd className="tabular-nums text-zinc-200">
        {value}
        {mark && (
          <span
            title={MARK_TEXT[mark].title}
            data-mark={mark}
            className="ml-1 rounded border border-amber-500/70 px-0.5 text-[8px] font-bold tracking-wider text-amber-200"
          >
            {MARK_TEXT[mark].label}
          </span>
        )}
      </dd>
    </div>
  );
}

// Time to first token, speed, total time, tokens and cost, with the marks this column earned.
function FiguresRow({ figures, marks }: { figures: ShownFigures; marks: ReadonlySet<FigureMark> | undefined }) {
  const markFor = (mark: FigureMark) => (marks?.has(mark) ? mark : undefined);
  return (
    <dl className="flex flex-1 flex-wrap gap-x-3" data-testid="figures">
      <Figure label="TTFT" title="Time to first token" value={durationText(figures.firstTokenMs)} mark={markFor("first-token")} />
      <Figure label="TOK/S" title="Tokens per second after the first" value={speedText(figures.tokensPerSecond)} />
      <Figure label="TIME" title="Total time, from SEND to the whole answer" value={durationText(figures.totalMs)} mark={markFor("finish")} />
      <Figure label="TOKENS" title="Tokens used" value={figures.tokens === undefined ? NO_FIGURE : groupedTokens(figures.tokens)} />
      <Figure label="COST" title="Cost at the console's rates" value={costText(figures.costUsd)} mark={markFor("cost")} />
    </dl>
  );
}

function AnswerColumn({ answer, figures, marks, focused, hidden }: { answer: RunAnswer; figures: ShownFigures; marks: ReadonlySet<FigureMark> | undefined; focused: boolean; hidden: boolean }) {
  const state = answerState(answer);
  const look = STATE_LOOK[state];
  const name = channelName(answer.channel);
  const accent = isChannelKey(answer.channel) ? TEXT[CHANNELS[answer.channel].hue] : "text-zinc-200";
  const source = answerSource(answer);
  const body = useRef<HTMLDivElement>(null);
  const onScroll = useFollowTail(body, state === "waiting" && Boolean(answer.text));
  return (
    <section
      aria-label={`${name} answer`}
      data-column={answer.channel}
      hidden={hidden}
      className={`compare-column flex min-h-0 min-w-0 flex-col rounded-md border bg-black/50 ${focused ? "border-emerald-600" : "border-zinc-800"}`}
    >
      <header className="flex flex-col gap-1 border-b border-zinc-800 p-2">
        <div className="flex items-center gap-2">
          <h3 className={`text-xs font-bold tracking-wider ${accent}`}>{name}</h3>
          <span className="min-w-0 flex-1 truncate text-[10px] text-zinc-400" title={answer.model}>
            {answer.model}
          </span>
          <span className={`rounded border px-1 py-0.5 text-[9px] font-bold tracking-wider ${look.className}`} data-testid="answer-state">
            {look.label}
          </span>
        </div>
        <div className="flex items-center gap-3 text-[10px] text-zinc-400">
          <FiguresRow figures={figures} marks={marks} />
          {state !== "waiting" && <CopyButton text={source} label={`Copy ${name} answer`} />}
        </div>
      </header>
      <div
        ref={body}
        onScroll={onScroll}
        tabIndex={0}
        aria-label={`${name} answer text`}
        data-answer-body=""
        className="compare-body min-h-0 flex-1 overflow-y-auto p-3 text-[13px] leading-relaxed outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-emerald-500"
      >
        {state === "waiting" && !answer.text ? (
          <p className="flex items-center gap-1 text-xs text-zinc-400">
            <Loader2 size={12} className="animate-spin" aria-hidden="true" />
            THINKING…
          </p>
        ) : answer.text === null ? (
          <ErrorAnswer text={source} channel={answer.channel} inDialog />
        ) : (
          // One place while the answer streams and once it has come, so what was rendered stays.
          <div aria-busy={state === "waiting" || undefined}>
            <AnswerMarkdown source={answer.text} streaming={state === "waiting"} />
            {state !== "waiting" && answer.error !== null && (
              <p className="mt-2 text-[11px] font-bold tracking-wider text-rose-300" data-testid="cut-mark">
                {answer.error}
              </p>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
