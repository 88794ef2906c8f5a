import { Layers } from "lucide-react";
import { ProtectionCard } from "./ProtectionCard";
import { PROTECTION_CARDS } from "./protectionCards";

const HEADLINE = "What Each Protection Is Actually Doing For You";

export function ProtectionsPage() {
  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-6 py-4">
      <header className="flex flex-col items-start gap-2">
        <span className="flex items-center gap-1 rounded-full border border-emerald-800 bg-emerald-950/50 px-2 py-0.5 text-[10px] font-bold text-emerald-400">
          <Layers size={10} />
          Protection Layers
        </span>
        <h1 className="font-heading text-2xl font-bold text-zinc-100">{HEADLINE}</h1>
        <p className="max-w-3xl text-xs text-zinc-400">
          Every layer of the Ombrix stack explained — what it blocks, what it governs, and why it matters for your local agent environment.
        </p>
      </header>
      <section className="flex flex-col gap-3">
        <div>
          <h2 className="font-heading text-base font-bold text-zinc-200">{HEADLINE}</h2>
          <p className="text-[11px] text-zinc-400">Detailed breakdown of background hardware defense processes running on your machine.</p>
        </div>
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {PROTECTION_CARDS.map((card) => (
            <ProtectionCard key={card.title} card={card} />
          ))}
        </div>
      </section>
    </div>
  );
}
