import { LayoutGrid, ShieldCheck } from "lucide-react";
import { CHANNEL_KEYS } from "../../state/channels";
import { useOpenCompare } from "../common/compareContext";
import { memo } from "react";
import { shallowEqual, useConsole, useConsoleSelector } from "../common/consoleContext";
import { SMALL_BUTTON } from "../common/CopyButton";
import { useFrame } from "../common/frameContext";
import { GridConnectSwitch } from "./GridConnectSwitch";
import { KillAllSwitch } from "./KillAllSwitch";
import { StopLossBanner } from "./StopLossBanner";
import { StreamSwitch } from "./StreamSwitch";
import { shortcutProps } from "../common/shortcuts";

export const DeckHeader = memo(function DeckHeader() {
  const console = useConsole();
  const state = useConsoleSelector(
    (whole) => ({
      noneActive: CHANNEL_KEYS.every((key) => !whole.channels[key].active),
      latestTask: whole.latestTask !== undefined && whole.latestTask !== null,
      streamAnswers: whole.streamAnswers,
      anyBlown: whole.anyBlown,
    }),
    shallowEqual,
  );
  const frame = useFrame();
  const openCompare = useOpenCompare();
  const { noneActive } = state;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="flex items-center gap-1 font-heading text-sm font-bold tracking-widest text-zinc-100">
          <LayoutGrid size={14} className="text-emerald-400" />
          {" CONSOLE DECK"}
        </h2>
        <span className="rounded border border-emerald-800 bg-emerald-950/60 px-1.5 py-0.5 text-[9px] font-bold text-emerald-400">RACK ONLINE</span>
        <span className="hidden items-center gap-1 rounded border border-cyan-900 bg-cyan-950/40 px-1.5 py-0.5 text-[9px] font-bold text-cyan-400 md:inline-flex">
          <ShieldCheck size={9} />
          {" INJECTION FILTERS COMPLYING"}
        </span>
        <div className="flex-1" />
        <button
          type="button"
          disabled={!state.latestTask}
          {...shortcutProps("compare", state.latestTask ? "Read every answer to the latest task side by side" : "Send a task first")}
          onClick={() => openCompare({})}
          className={`${SMALL_BUTTON} border-emerald-800 text-emerald-300 hover:bg-emerald-500/10 disabled:border-zinc-800 disabled:text-zinc-600 disabled:hover:bg-transparent`}
        >
          <LayoutGrid size={9} aria-hidden="true" />
          COMPARE
        </button>
        <StreamSwitch streaming={state.streamAnswers} onFlip={() => console.setStreamAnswers(!state.streamAnswers)} />
        <GridConnectSwitch connected={frame.gridConnected} onFlip={() => frame.setGridConnected(!frame.gridConnected)} />
        <KillAllSwitch noneActive={noneActive} onKillAll={console.killAll} />
      </div>
      {state.anyBlown && <StopLossBanner onResetAll={() => console.resetStopLoss()} />}
    </div>
  );
});
