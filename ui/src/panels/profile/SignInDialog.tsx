// The sign-in dialog: a modal over a darkened page.
import { useState } from "react";
import { AUTH_FAILED, type AccountService } from "../../account";
import { XIcon } from "../common/icons";

export interface SignInDialogProps {
  account: AccountService;
  onClose(): void;
}

export function SignInDialog({ account, onClose }: SignInDialogProps) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);

  function close(): void {
    setEmail("");
    setPassword("");
    setError("");
    onClose();
  }

  async function submit(): Promise<void> {
    if (working || email === "" || password === "") return;
    setWorking(true);
    setError("");
    try {
      await account.signIn(email, password);
      setWorking(false);
      close();
    } catch (failure) {
      setError((failure instanceof Error && failure.message) || AUTH_FAILED);
      setWorking(false);
    }
  }

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70" onMouseDown={close} data-testid="sign-in-backdrop">
      <div
        role="dialog"
        aria-label="Sign In"
        className="w-80 rounded border border-zinc-700 bg-zinc-950 p-4 text-xs"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="mb-3 flex items-center justify-between">
          <h2 className="text-sm font-bold text-zinc-100">Sign In</h2>
          <button type="button" aria-label="Close" onClick={close} className="text-zinc-500 hover:text-zinc-200">
            <XIcon />
          </button>
        </div>
        <label className="mb-2 block">
          <span className="text-zinc-400">Email</span>
          <input
            type="email"
            value={email}
            placeholder="you@example.com"
            onChange={(event) => setEmail(event.target.value)}
            className="mt-1 w-full rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-200"
          />
        </label>
        <label className="mb-2 block">
          <span className="text-zinc-400">Password</span>
          <input
            type="password"
            value={password}
            placeholder="••••••••"
            onChange={(event) => setPassword(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void submit();
            }}
            className="mt-1 w-full rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-200"
          />
        </label>
        {account.kind === "device" && (
          <p className="mb-2 text-[11px] text-zinc-500">Account on this device: the first sign-in with an e-mail creates it.</p>
        )}
        {error && <div className="mb-2 rounded border border-rose-800 bg-rose-950/50 p-2 text-rose-300">{error}</div>}
        <button
          type="button"
          disabled={working || email === "" || password === ""}
          onClick={() => void submit()}
          className="w-full rounded bg-emerald-600 py-1.5 font-bold text-zinc-950 disabled:opacity-40"
        >
          {working ? "PROCESSING…" : "SIGN IN"}
        </button>
      </div>
    </div>
  );
}
