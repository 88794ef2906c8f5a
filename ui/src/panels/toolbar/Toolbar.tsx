import { forwardRef } from "react";
import { startResize } from "../../bridge/window";
import { shallowEqual, useConsole, useConsoleSelector } from "../common/consoleContext";
import { useFrame } from "../common/frameContext";
import { BarChips } from "./BarChips";
import { barSummary, summaryText, type BarSummary } from "./barSummary";
import { CollapseButton } from "./CollapseButton";
import { Monogram } from "./Monogram";
import { ResizeHandle } from "./ResizeHandle";
import { RftControl } from "./RftControl";
import { VaultButton } from "./VaultButton";
import { WandbSelector } from "./WandbSelector";

interface Props {
  minimized: boolean;
  onFlipMinimized(): void;
}

// The always-visible bar and the window's drag region. Its rendered height is what the window
// collapses to.
export const Toolbar = forwardRef<HTMLElement, Props>(function Toolbar({ minimized, onFlipMinimized }, ref) {
  const console = useConsole();
  const rftLevel = useConsoleSelector((state) => state.rftLevel);
  const frame = useFrame();
  return (
    <header
      ref={ref}
      data-ombrix-drag-region=""
      className="relative z-40 flex h-12 shrink-0 cursor-grab select-none items-center gap-3 border-b border-zinc-800 bg-[#050608]/95 pl-3 pr-4 active:cursor-grabbing"
    >
      <Monogram />
      <VaultButton hints={frame.keyHints} minimized={minimized} />
      {minimized && <TaskSummary />}
      <BarChips minimized={minimized} />
      <RftControl level={rftLevel} onLevel={console.setRftLevel} />
      <WandbSelector mode={frame.wandbMode} onMode={frame.setWandbMode} />
      <CollapseButton minimized={minimized} onFlip={onFlipMinimized} />
      <ResizeHandle onResize={startResize} />
    </header>
  );
});

function summaryTone({ answering, failed }: BarSummary): string {
  if (failed > 0) return "border-rose-500 text-rose-300";
  return answering > 0 ? "border-cyan-700 text-cyan-300" : "border-emerald-700 text-emerald-300";
}

// While minimized the deck is out of sight: the bar says how the latest task stands.
function TaskSummary() {
  const summary = useConsoleSelector((state) => barSummary(state.channels, state.latestTask), nullableShallowEqual);
  return (
    // A fixed width ("6 ANSWERING · 6 FAILED" fits), so the chips beside it do not refold as counts change.
    <span
      role="status"
      aria-label="Latest task"
      className={`w-[28ch] shrink-0 truncate rounded border px-1.5 py-0.5 text-center text-[9px] font-bold ${summary ? summaryTone(summary) : "border-transparent"}`}
    >
      {summary ? summaryText(summary) : ""}
    </span>
  );
}

function nullableShallowEqual(a: BarSummary | null, b: BarSummary | null): boolean {
  return a === null || b === null ? a === b : shallowEqual(a, b);
}
