import { memo } from "react";
import { CHANNEL_KEYS, CHANNELS, type ChannelKey } from "../../state/channels";
import type { ChannelState } from "../../state/types";
import { shallowEqual, shallowEqualBut, useConsoleSelector } from "../common/consoleContext";
import { stripFacts } from "../common/derive";
import { useFrame } from "../common/frameContext";
import { Guarded } from "../common/PanelBoundary";
import { ChannelStrip } from "./ChannelStrip";
import { DeckHeader } from "./DeckHeader";
import { FirstRunHint } from "./FirstRunHint";
import { KeyCards } from "./KeyCards";
import { MasterBus } from "./MasterBus";

// The answer box follows the answer itself: a streaming answer's text, new every frame, renders only it.
const sameButAnswer = shallowEqualBut<ChannelState>("lastResponse");

// One strip, following only its own channel: another strip's streaming news does not render it. A strip
// that fails to render leaves the others, KILL ALL and the Master Bus working.
const DeckStrip = memo(function DeckStrip({ channelKey }: { channelKey: ChannelKey }) {
  const { gridConnected, keyHints } = useFrame();
  const channel = useConsoleSelector((state) => state.channels[channelKey], sameButAnswer);
  const facts = useConsoleSelector((state) => stripFacts(state.channels, channelKey, gridConnected, keyHints), shallowEqual);
  const validating = useConsoleSelector((state) => state.validatingChannels.includes(channelKey));
  return <ChannelStrip channelKey={channelKey} channel={channel} facts={facts} validating={validating} />;
});

export function ConsoleDeck() {
  const frame = useFrame();
  const anyReady = useConsoleSelector((state) =>
    CHANNEL_KEYS.some((key) => state.channels[key].active && stripFacts(state.channels, key, frame.gridConnected, frame.keyHints).ready),
  );
  return (
    <section aria-label="Console deck" className="deck-sweep relative flex flex-col gap-3 overflow-hidden rounded-lg border border-zinc-800 bg-[#050608] p-3">
      <Guarded what="The deck's header">
        <DeckHeader />
      </Guarded>
      {!anyReady && <FirstRunHint />}
      <div className="flex flex-col gap-2 lg:flex-row">
        <div className="grid flex-1 grid-cols-3 gap-2 xl:grid-cols-6">
          {CHANNEL_KEYS.map((key) => (
            <Guarded key={key} what={`The ${CHANNELS[key].label} strip`}>
              <DeckStrip channelKey={key} />
            </Guarded>
          ))}
        </div>
        <Guarded what="The Master Bus">
          <MasterBus />
        </Guarded>
      </div>
      <Guarded what="The key cards">
        <KeyCards hints={frame.keyHints} />
      </Guarded>
    </section>
  );
}
