import { forwardRef, memo, useMemo } from "react";
import { CHANNEL_KEYS, type ChannelKey } from "../../state/channels";
import { startResize } from "../../bridge/window";
import { shallowEqual, useConsole, useConsoleSelector } from "../common/consoleContext";
import { stripFacts } from "../common/derive";
import { useFrame } from "../common/frameContext";
import { CollapseButton } from "./CollapseButton";
import { MiniStrip } from "./MiniStrip";
import { Monogram } from "./Monogram";
import { ResizeHandle } from "./ResizeHandle";
import { RftControl } from "./RftControl";
import { VaultButton } from "./VaultButton";
import { WandbSelector } from "./WandbSelector";

interface Props {
  minimized: boolean;
  onFlipMinimized(): void;
}

// One channel on the bar, following only its own channel's state.
const BarStrip = memo(function BarStrip({ channelKey }: { channelKey: ChannelKey }) {
  const console = useConsole();
  const { gridConnected, keyHints } = useFrame();
  // Only what the chip shows: a streaming answer's text, which changes every frame, is not.
  const channel = useConsoleSelector(({ channels }) => {
    const { active, paused, tokens } = channels[channelKey];
    return { active, paused, tokens };
  }, shallowEqual);
  const facts = useConsoleSelector((state) => stripFacts(state.channels, channelKey, gridConnected, keyHints), shallowEqual);
  const on = useMemo(
    () => ({ pause: () => console.togglePause(channelKey), kill: () => console.killModel(channelKey) }),
    [console, channelKey],
  );
  return <MiniStrip channelKey={channelKey} channel={channel} facts={facts} onPause={on.pause} onKill={on.kill} />;
});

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
      <div className="hidden min-w-0 items-center gap-1 overflow-hidden md:flex">
        {CHANNEL_KEYS.map((key) => (
          <BarStrip key={key} channelKey={key} />
        ))}
      </div>
      <div className="flex-1" />
      <RftControl level={rftLevel} onLevel={console.setRftLevel} />
      <WandbSelector mode={frame.wandbMode} onMode={frame.setWandbMode} />
      <CollapseButton minimized={minimized} onFlip={onFlipMinimized} />
      <ResizeHandle onResize={startResize} />
    </header>
  );
});
