import { CHANNEL_KEYS } from "../../state/channels";
import { useConsoleState } from "../common/consoleContext";
import { stripFacts } from "../common/derive";
import { useFrame } from "../common/frameContext";
import { ChannelStrip } from "./ChannelStrip";
import { DeckHeader } from "./DeckHeader";
import { FirstRunHint } from "./FirstRunHint";
import { KeyCards } from "./KeyCards";
import { MasterBus } from "./MasterBus";

export function ConsoleDeck() {
  const state = useConsoleState();
  const frame = useFrame();
  const facts = (key: (typeof CHANNEL_KEYS)[number]) => stripFacts(state.channels, key, frame.gridConnected, frame.keyHints);
  const anyReady = CHANNEL_KEYS.some((key) => facts(key).ready && state.channels[key].active);
  return (
    <section aria-label="Console deck" className="deck-sweep relative flex flex-col gap-3 overflow-hidden rounded-lg border border-zinc-800 bg-[#050608] p-3">
      <DeckHeader />
      {!anyReady && <FirstRunHint />}
      <div className="flex flex-col gap-2 lg:flex-row">
        <div className="grid flex-1 grid-cols-3 gap-2 xl:grid-cols-6">
          {CHANNEL_KEYS.map((key) => (
            <ChannelStrip
              key={key}
              channelKey={key}
              channel={state.channels[key]}
              facts={stripFacts(state.channels, key, frame.gridConnected, frame.keyHints)}
              validating={state.validatingChannels.includes(key)}
            />
          ))}
        </div>
        <MasterBus />
      </div>
      <KeyCards hints={frame.keyHints} />
    </section>
  );
}
