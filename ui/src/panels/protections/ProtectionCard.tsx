import { RGB, TEXT } from "../common/palette";
import type { ProtectionCardInfo } from "./protectionCards";

export function ProtectionCard({ card }: { card: ProtectionCardInfo }) {
  const Icon = card.icon;
  return (
    <article
      className="flex gap-3 rounded-lg border p-4"
      style={{ background: `rgba(${RGB[card.accent]}, 0.06)`, borderColor: `rgba(${RGB[card.accent]}, 0.35)` }}
    >
      <Icon size={20} className={`mt-0.5 shrink-0 ${TEXT[card.accent]}`} />
      <div>
        <h3 className={`font-heading text-xs font-bold tracking-widest ${TEXT[card.accent]}`}>{card.title}</h3>
        <p className="mt-1 text-[11px] leading-relaxed text-zinc-400">{card.text}</p>
      </div>
    </article>
  );
}
