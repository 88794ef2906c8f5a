import type { Talkback } from "../common/talkback";
import { Composer } from "../composer/Composer";
import { ConsoleDeck } from "../deck/ConsoleDeck";
import { Hero } from "./Hero";

export function DashboardPage({ talkback }: { talkback: Talkback }) {
  return (
    <div className="flex flex-col gap-3">
      <Hero />
      <Composer talkback={talkback} />
      <ConsoleDeck />
    </div>
  );
}
