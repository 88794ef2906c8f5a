import { ChevronDown, Lock } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { KeyHintMap } from "../common/derive";
import { TEXT } from "../common/palette";
import { popoverLabel } from "../common/vaultLabels";
import { useRoomForPopover } from "./popoverRoom";

// Opens the popover of key hints; any press outside or Escape closes it.
export function VaultButton({ hints, minimized = false }: { hints: KeyHintMap; minimized?: boolean }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const bar = useCallback(() => box.current?.closest("header") ?? null, []);
  useRoomForPopover(open, minimized, popover, bar);

  useEffect(() => {
    if (!open) return;
    popover.current?.focus();
    const close = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);

  function closeByKey(event: KeyboardEvent<HTMLDivElement>): void {
    if (event.key !== "Escape") return;
    setOpen(false);
    button.current?.focus();
  }

  const entries = Object.entries(hints);
  return (
    <div ref={box} className="relative shrink-0" onKeyDown={closeByKey}>
      <button
        ref={button}
        type="button"
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={() => setOpen((value) => !value)}
        className="flex items-center gap-1 rounded border border-zinc-700 px-2 py-1 text-[10px] font-bold text-zinc-300 hover:border-emerald-700"
      >
        <span className="hidden sm:inline">API VAULT</span>
        <span className="sm:hidden">VAULT</span>
        <ChevronDown size={11} className={`transition-transform ${open ? "rotate-180" : ""}`} />
      </button>
      {open && (
        <div ref={popover} tabIndex={-1} role="dialog" aria-label="Vault" className="focus:outline-none absolute left-0 top-full z-50 mt-1 w-72 rounded-md border border-zinc-700 bg-[#0a0b0f] p-3 text-[10px] shadow-xl">
          <div className="mb-2 flex items-center gap-1 font-bold text-zinc-200">
            <Lock size={11} className="text-emerald-400" />
            {" Active Key Releases"}
          </div>
          {entries.length === 0 ? (
            <p className="text-zinc-400">No keys stored — add via Profile</p>
          ) : (
            <ul className="flex flex-col gap-0.5">
              {entries.map(([provider, hint]) => {
                const { label, tone } = popoverLabel(provider);
                return (
                  <li key={provider} className="flex justify-between gap-2">
                    <span className="text-zinc-400">{label}:</span>
                    <span className={TEXT[tone]}>{hint}</span>
                  </li>
                );
              })}
            </ul>
          )}
          <p className="mt-2 border-t border-zinc-800 pt-2 text-zinc-400">
            Keys locked in console bar. Agents request session auth locally without exposing raw values.
          </p>
        </div>
      )}
    </div>
  );
}
