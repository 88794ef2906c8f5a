import { Lock } from "lucide-react";

export function Footer() {
  return (
    <footer className="flex shrink-0 items-center justify-between border-t border-zinc-900 px-4 py-2 text-[9px] text-zinc-400">
      <span className="flex items-center gap-1.5">
        <span className="h-1.5 w-1.5 rounded-full bg-emerald-500" />
        OMBRIX — SOVEREIGN AI SECURITY PLATFORM
      </span>
      <span className="flex items-center gap-1 rounded border border-zinc-800 px-1.5 py-0.5 text-zinc-400">
        <Lock size={9} />
        AES-256 ENCRYPTED
      </span>
    </footer>
  );
}
