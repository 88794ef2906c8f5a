import { ArrowRight, Loader2, Mic, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import type { Talkback } from "../../surroundings/talkback";
import type { ShieldReport } from "../../shield";
import { CHANNEL_KEYS, type ChannelKey } from "../../state/channels";
import { useConsole, useConsoleSelector } from "../common/consoleContext";
import { useFrame } from "../common/frameContext";
import { isBlankTask } from "../../console/console";
import { pluralS } from "../common/derive";
import { sendShortcut } from "../../state/platform";
import { ChannelChips } from "./ChannelChips";
import { ReportBox } from "./ReportBox";
import { TalkButton } from "./TalkButton";
import { joinTranscript, useTalkback } from "./useTalkback";

function toggled(selection: readonly ChannelKey[], key: ChannelKey): ChannelKey[] {
  return selection.includes(key) ? selection.filter((item) => item !== key) : [...selection, key];
}

// Clears what was sent and keeps what was typed while it was sending.
export function withoutSent(current: string, sent: string): string {
  if (!current.startsWith(sent)) return current;
  return current.slice(sent.length).replace(/^\s+/, "");
}

export function Composer({ talkback }: { talkback: Talkback }) {
  const console = useConsole();
  // The strips that take a task, as one text so streaming news elsewhere does not render the composer.
  const liveKeys = useConsoleSelector((state) => CHANNEL_KEYS.filter((key) => state.channels[key].active && !state.channels[key].paused).join(" "));
  const [text, setText] = useState("");
  // Send again from the history page: its task replaces what is in the box.
  const { draft, takeDraft } = useFrame();
  useEffect(() => {
    if (!draft) return;
    setText(draft.text);
    takeDraft();
  }, [draft, takeDraft]);
  const [selection, setSelection] = useState<ChannelKey[]>(["claude"]);
  const [lastReport, setLastReport] = useState<ShieldReport | undefined>();
  const [sending, setSending] = useState(false);

  const live = new Set(CHANNEL_KEYS.filter((key) => liveKeys.split(" ").includes(key)));
  const targets = selection.filter((key) => live.has(key));
  const canSend = !isBlankTask(text) && targets.length > 0 && !sending;

  const addTranscript = useCallback((transcript: string) => setText((current) => joinTranscript(current, transcript)), []);
  const talk = useTalkback(talkback, addTranscript);

  async function send(): Promise<void> {
    if (!canSend) return;
    setSending(true);
    const sent = text;
    try {
      const report = await console.sendPrompt(sent, targets);
      setLastReport(report.threatCount > 0 ? report : undefined);
      setText((current) => withoutSent(current, sent));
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
      <ChannelChips live={live} selection={selection} onToggle={(key) => setSelection((current) => toggled(current, key))} />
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
        <span className="text-[10px] text-zinc-400" data-testid="target-count">
          {targets.length > 0 ? `→ ${targets.length} channel${pluralS(targets.length)}` : "Pick a channel"}
        </span>
        <div className="flex items-center gap-2">
          <TalkButton state={talk.state} onPress={() => void talk.press()} onRelease={() => void talk.release()} />
          <button
            type="button"
            disabled={!canSend}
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
