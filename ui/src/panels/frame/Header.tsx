import { Activity, History, LayoutDashboard, LogIn, LogOut, ShieldCheck, User } from "lucide-react";
import type { ReactNode } from "react";
import type { AccountUser } from "./account";
import type { Page } from "../common/frameContext";
import { shortcutProps, type ShortcutId } from "../common/shortcuts";

interface Props {
  page: Page;
  user: AccountUser | null;
  onNavigate(page: Page): void;
  onSignIn(): void;
  onSignOut(): void;
}

function NavButton({ current, onClick, shortcut, children }: { current: boolean; onClick(): void; shortcut?: ShortcutId; children: ReactNode }) {
  return (
    <button
      type="button"
      {...(shortcut && shortcutProps(shortcut))}
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      className={`flex items-center gap-1 rounded px-2 py-1 text-[10px] font-bold ${
        current ? "bg-emerald-500 text-black" : "text-zinc-400 hover:text-zinc-200"
      }`}
    >
      {children}
    </button>
  );
}

export function Header({ page, user, onNavigate, onSignIn, onSignOut }: Props) {
  return (
    <div className="flex shrink-0 items-center gap-3 border-b border-zinc-900 px-4 py-2">
      <span className="flex items-center gap-1.5 font-heading text-xs font-bold tracking-widest text-zinc-100">
        <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
        OMBRIX GATEWAY
      </span>
      <nav className="hidden items-center gap-1 md:flex">
        <NavButton current={page === "dashboard"} shortcut="page-dashboard" onClick={() => onNavigate("dashboard")}>
          <LayoutDashboard size={11} />
          {" DASH"}
        </NavButton>
        {user && (
          <NavButton current={page === "profile"} shortcut="page-profile" onClick={() => onNavigate("profile")}>
            <User size={11} />
            {" PROFILE"}
          </NavButton>
        )}
        <NavButton current={page === "telemetry"} shortcut="page-telemetry" onClick={() => onNavigate("telemetry")}>
          <Activity size={11} />
          {" TELEM"}
        </NavButton>
        <NavButton current={page === "history"} shortcut="page-history" onClick={() => onNavigate("history")}>
          <History size={11} />
          {" HIST"}
        </NavButton>
      </nav>
      <div className="flex-1" />
      {user ? (
        <>
          <button
            type="button"
            onClick={() => onNavigate("profile")}
            className="flex max-w-[14rem] items-center gap-1 rounded border border-zinc-800 px-2 py-1 text-[10px] text-zinc-300"
          >
            <User size={11} className="shrink-0" />
            <span className="truncate">{user.email}</span>
          </button>
          <button type="button" onClick={onSignOut} className="flex items-center gap-1 px-2 py-1 text-[10px] font-bold text-zinc-400 hover:text-zinc-200">
            <LogOut size={11} />
            {" LOG OUT"}
          </button>
        </>
      ) : (
        <button type="button" onClick={onSignIn} className="flex items-center gap-1 px-2 py-1 text-[10px] font-bold text-zinc-400 hover:text-zinc-200">
          <LogIn size={11} />
          {" LOG IN"}
        </button>
      )}
      <NavButton current={page === "protections"} onClick={() => onNavigate("protections")}>
        <ShieldCheck size={11} />
        {" PROTECTIONS"}
      </NavButton>
    </div>
  );
}
