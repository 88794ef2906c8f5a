import { SlidersVertical } from "lucide-react";
import { memo } from "react";
import { shallowEqual, useConsole, useConsoleSelector } from "../common/consoleContext";
import { spendFigures } from "../common/derive";
import { useFrame } from "../common/frameContext";
import { GlobalCap } from "./GlobalCap";
import { RftDial } from "./RftDial";
import { WandbPanel } from "./WandbPanel";

// Spend changes with every frame of a streaming answer; the dial and the W&B panel do not.
const Dial = memo(RftDial);
const Wandb = memo(WandbPanel);

const HEADING = (
  <h3 className="flex items-center gap-1 text-[11px] font-bold tracking-widest text-emerald-400">
    <SlidersVertical size={12} />
    {" MASTER BUS"}
  </h3>
);

export const MasterBus = memo(function MasterBus() {
  const console = useConsole();
  // The spend, not the channels: a streaming answer's text changes the channels every frame.
  const state = useConsoleSelector(
    ({ rftLevel, channels, stopLossCap, anyBlown }) => ({ rftLevel, stopLossCap, anyBlown, ...spendFigures(channels, stopLossCap) }),
    shallowEqual,
  );
  const frame = useFrame();
  return (
    <aside aria-label="Master Bus" className="flex w-full flex-col gap-2 rounded-md border border-emerald-900/60 bg-[#07080b] p-2 lg:w-52 lg:shrink-0">
      {HEADING}
      <Dial level={state.rftLevel} onLevel={console.setRftLevel} />
      <Wandb mode={frame.wandbMode} onMode={frame.setWandbMode} />
      <GlobalCap spend={state} stopLossCap={state.stopLossCap} anyBlown={state.anyBlown} onCap={console.setStopLossCap} />
    </aside>
  );
});
