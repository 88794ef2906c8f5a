export function Monogram() {
  return (
    <div className="flex shrink-0 items-center gap-1.5" title="Ombrix Bar">
      <span className="h-2 w-2 animate-pulse rounded-full bg-emerald-400 shadow-[0_0_8px_rgba(16,185,129,0.9)]" />
      <span className="font-heading text-sm font-bold tracking-widest text-emerald-400">OM</span>
    </div>
  );
}
