import { Guarded } from "../common/PanelBoundary";
import type { Talkback } from "../../surroundings/talkback";
import { Composer } from "../composer/Composer";
import { ConsoleDeck } from "../deck/ConsoleDeck";
import { Hero } from "./Hero";

export function DashboardPage({ talkback }: { talkback: Talkback }) {
  return (
    <div className="flex flex-col gap-3">
      <Guarded what="The welcome">
        <Hero />
      </Guarded>
      <Guarded what="The composer">
        <Composer talkback={talkback} />
      </Guarded>
      <Guarded what="The console deck">
        <ConsoleDeck />
      </Guarded>
    </div>
  );
}
