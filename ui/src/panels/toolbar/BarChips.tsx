// The bar's channel chips: full while they fit, then without their counts, then the last ones fold
// behind "+N", which opens the list of the folded chips. Nothing is ever cut off unseen.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { CHANNEL_KEYS, type ChannelKey } from "../../state/channels";
import { shallowEqual, useConsole, useConsoleSelector } from "../common/consoleContext";
import { channelHealth, stripFacts } from "../common/derive";
import { useFrame } from "../common/frameContext";
import { CHIP_WIDTHS, foldChips } from "./chipFolding";
import { isErrorHealth, MiniStrip } from "./MiniStrip";
import { useRoomForPopover } from "./popoverRoom";

// One channel on the bar, following only its own channel's state.
const BarStrip = memo(function BarStrip({ channelKey, compact = false }: { channelKey: ChannelKey; compact?: boolean }) {
  const console = useConsole();
  const { gridConnected, keyHints } = useFrame();
  // Only what the chip shows: a streaming answer's text, which changes every frame, is not.
  const channel = useConsoleSelector(({ channels }) => {
    const { active, paused, tokens } = channels[channelKey];
    return { active, paused, tokens };
  }, shallowEqual);
  const health = useConsoleSelector((state) => channelHealth(state.channels[channelKey]));
  const facts = useConsoleSelector((state) => stripFacts(state.channels, channelKey, gridConnected, keyHints), shallowEqual);
  const on = useMemo(
    () => ({ pause: () => console.togglePause(channelKey), kill: () => console.killModel(channelKey) }),
    [console, channelKey],
  );
  return <MiniStrip channelKey={channelKey} channel={channel} facts={facts} health={health} compact={compact} onPause={on.pause} onKill={on.kill} />;
});

// The room the bar gives the chips; null until the page is laid out (jsdom never is).
function useAvailableWidth() {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setWidth(element.getClientRects().length === 0 ? null : element.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { box, width };
}

export function BarChips({ minimized }: { minimized: boolean }) {
  const { box, width } = useAvailableWidth();
  const fit = foldChips(width, CHANNEL_KEYS.length, CHIP_WIDTHS);
  const shown = CHANNEL_KEYS.slice(0, fit.shown);
  const folded = CHANNEL_KEYS.slice(fit.shown);
  return (
    <div ref={box} className="flex min-w-0 flex-1 items-center overflow-hidden" style={{ gap: CHIP_WIDTHS.gap }} data-testid="bar-chips">
      {shown.map((key) => (
        <BarStrip key={key} channelKey={key} compact={fit.compact} />
      ))}
      {folded.length > 0 && <MoreChips folded={folded} minimized={minimized} />}
    </div>
  );
}

function MoreChips({ folded, minimized }: { folded: readonly ChannelKey[]; minimized: boolean }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const bar = useCallback(() => box.current?.closest("header") ?? null, []);
  useRoomForPopover(open, minimized, list, bar);
  // A folded chip that failed must not hide its failure behind the button.
  const failed = useConsoleSelector((state) => folded.filter((key) => isErrorHealth(channelHealth(state.channels[key]))).length);

  useEffect(() => {
    if (!open) return;
    list.current?.focus();
    const close = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);

  function closeByKey(event: KeyboardEvent<HTMLDivElement>): void {
    if (event.key !== "Escape") return;
    setOpen(false);
    button.current?.focus();
  }

  const label = `${folded.length} more channel${folded.length > 1 ? "s" : ""}${failed > 0 ? `, ${failed} failed` : ""}`;
  return (
    // Not position: relative, so the list hangs from the bar (the chips' box clips what overflows it).
    <div ref={box} className="shrink-0" onKeyDown={closeByKey}>
      <button
        ref={button}
        type="button"
        aria-expanded={open}
        aria-haspopup="dialog"
        aria-label={label}
        title={label}
        onClick={() => setOpen((value) => !value)}
        style={{ width: CHIP_WIDTHS.more }}
        className={`rounded border py-0.5 text-[9px] font-bold ${failed > 0 ? "border-rose-500 text-rose-300" : "border-zinc-600 text-zinc-300"} hover:border-emerald-700`}
      >
        {`+${folded.length}`}
      </button>
      {open && (
        <div
          ref={list}
          tabIndex={-1}
          role="dialog"
          aria-label="More channels"
          className="absolute top-full z-50 mt-1 flex flex-col gap-1 rounded-md border border-zinc-700 bg-[#0a0b0f] p-2 shadow-xl focus:outline-none"
        >
          {folded.map((key) => (
            <BarStrip key={key} channelKey={key} />
          ))}
        </div>
      )}
    </div>
  );
}
