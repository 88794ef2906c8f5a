import { ArrowRight, Loader2, Mic, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import type { Talkback } from "../../surroundings/talkback";
import type { ShieldReport } from "../../shield";
import { sendBlockReason, sendTargets } from "../../state/selection";
import { useConsole, useConsoleSelector } from "../common/consoleContext";
import { useFrame } from "../common/frameContext";
import { isBlankTask } from "../../console/console";
import { pluralS } from "../common/derive";
import { sendShortcut } from "../../state/platform";
import { textAfterSend, taskAnswered } from "./afterSend";
import { anyTakesTask, ChannelChips, chipViews, sameChips } from "./ChannelChips";
import { ReportBox } from "./ReportBox";
import { TalkButton } from "./TalkButton";
import { joinTranscript, useTalkback } from "./useTalkback";
import { shortcutProps } from "../common/shortcuts";

const SEND_REASON_ID = "send-reason";

function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((key, index) => key === b[index]);
}

export function Composer({ talkback }: { talkback: Talkback }) {
  const console = useConsole();
  // Only what the composer shows of the selection, so streaming news elsewhere does not render it.
  const chips = useConsoleSelector(chipViews, sameChips);
  const anyLive = useConsoleSelector(anyTakesTask);
  const targets = useConsoleSelector(sendTargets, sameKeys);
  const blockReason = useConsoleSelector(sendBlockReason);
  const [text, setText] = useState("");
  // Send again from the history page: its task replaces what is in the box.
  const { draft, takeDraft } = useFrame();
  useEffect(() => {
    if (!draft) return;
    setText(draft.text);
    takeDraft();
  }, [draft, takeDraft]);
  const [lastReport, setLastReport] = useState<ShieldReport | undefined>();
  const [sending, setSending] = useState(false);

  const canSend = !isBlankTask(text) && blockReason === null && targets.length > 0 && !sending;

  const addTranscript = useCallback((transcript: string) => setText((current) => joinTranscript(current, transcript)), []);
  const talk = useTalkback(talkback, addTranscript);

  async function send(): Promise<void> {
    if (!canSend) return;
    setSending(true);
    const sent = text;
    const idBefore = console.getState().latestTask?.id ?? 0;
    try {
      const report = await console.sendPrompt(sent, targets);
      setLastReport(report.threatCount > 0 ? report : undefined);
      const answered = taskAnswered(console.getState().latestTask, idBefore);
      setText((current) => textAfterSend(current, sent, answered));
    } finally {
      setSending(false);
    }
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>): void {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      void send();
    }
  }

  return (
    <section aria-label="Task input" className="flex flex-col gap-2 rounded-lg border border-zinc-800 bg-[#050608] p-3">
      <div className="flex items-center justify-between">
        <h2 className="font-heading text-xs font-bold tracking-widest text-zinc-200">TASK INPUT</h2>
        <span className="flex items-center gap-1 text-[9px] font-bold text-emerald-400">
          <ShieldCheck size={10} />
          {" INJECTION SHIELD ACTIVE"}
        </span>
      </div>
      <ChannelChips chips={chips} anyLive={anyLive} onToggle={console.toggleSelected} />
      <textarea
        rows={3}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        placeholder={`Give your agents a task…  (${sendShortcut()} to send)`}
        aria-label="Task"
        className="resize-y rounded border border-zinc-800 bg-black px-2 py-1.5 text-xs text-zinc-100 placeholder:text-zinc-500 focus:border-emerald-700 focus:outline-none"
      />
      {lastReport && <ReportBox report={lastReport} />}
      {talk.error && (
        <p className="flex items-center gap-1 text-[10px] text-rose-300" role="alert">
          <Mic size={10} />
          {talk.error}
        </p>
      )}
      <div className="flex items-center justify-between">
        <span id={SEND_REASON_ID} className={`text-[10px] ${blockReason === null ? "text-zinc-400" : "text-amber-300"}`} data-testid="target-count">
          {blockReason ?? `→ ${targets.length} channel${pluralS(targets.length)}`}
        </span>
        <div className="flex items-center gap-2">
          <TalkButton state={talk.state} onPress={() => void talk.press()} onRelease={() => void talk.release()} />
          <button
            type="button"
            disabled={!canSend}
            {...shortcutProps("send", "Send the task to the picked channels")}
            aria-describedby={blockReason === null ? undefined : SEND_REASON_ID}
            onClick={() => void send()}
            className="flex h-7 items-center gap-1 rounded border border-emerald-600 bg-emerald-500/20 px-3 text-[10px] font-bold text-emerald-200 disabled:cursor-not-allowed disabled:border-zinc-800 disabled:bg-transparent disabled:text-zinc-600"
          >
            {sending ? (
              <>
                {/* Turns as long as the slowest answer takes: a long spinner, still in calm motion. */}
                <Loader2 size={11} className="long-spinner animate-spin" />
                {" SENDING"}
              </>
            ) : (
              <>
                SEND
                <ArrowRight size={11} />
              </>
            )}
          </button>
        </div>
      </div>
    </section>
  );
}
