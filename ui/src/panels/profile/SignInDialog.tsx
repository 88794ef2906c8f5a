// The sign-in dialog: a modal over a darkened page. On this device an unknown e-mail is not signed in
// silently: the dialog asks whether to create that account, with the password typed twice.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { AUTH_FAILED, UnknownAccountError, type AccountService } from "../../account";
import { XIcon } from "../common/icons";
import { passwordProblem } from "./password";

export interface SignInDialogProps {
  account: AccountService;
  onClose(): void;
}

export const CREATE_ACCOUNT_QUESTION = "Create an account on this device?";

const FIELD = "mt-1 w-full rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-200 focus:border-emerald-600 focus:outline-none";

// Focus goes back to what had it before the dialog opened (the LOG IN button).
function useReturnFocus(): void {
  useEffect(() => {
    const before = document.activeElement;
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
}

export function SignInDialog({ account, onClose }: SignInDialogProps) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState("");
  const [working, setWorking] = useState(false);
  const emailField = useRef<HTMLInputElement>(null);
  const confirmField = useRef<HTMLInputElement>(null);
  useReturnFocus();

  useEffect(() => emailField.current?.focus(), []);
  useEffect(() => {
    if (creating) confirmField.current?.focus();
  }, [creating]);

  function close(): void {
    setEmail("");
    setPassword("");
    setConfirm("");
    setError("");
    setCreating(false);
    onClose();
  }

  function changeEmail(text: string): void {
    setEmail(text);
    setCreating(false);
    setConfirm("");
  }

  async function run(action: () => Promise<void>): Promise<void> {
    setWorking(true);
    setError("");
    try {
      await action();
      setWorking(false);
      close();
    } catch (failure) {
      setWorking(false);
      if (failure instanceof UnknownAccountError && account.createAccount) {
        setCreating(true);
        return;
      }
      setError((failure instanceof Error && failure.message) || AUTH_FAILED);
    }
  }

  async function submit(): Promise<void> {
    if (working || email === "" || password === "") return;
    if (!creating) return run(() => account.signIn(email, password));
    const problem = passwordProblem(password, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    return run(() => account.createAccount!(email, password));
  }

  function onEnter(event: KeyboardEvent<HTMLInputElement>): void {
    if (event.key === "Enter") void submit();
  }

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70" onMouseDown={close} data-testid="sign-in-backdrop">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Sign In"
        className="w-80 rounded border border-zinc-700 bg-zinc-950 p-4 text-xs"
        onMouseDown={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key === "Escape") close();
        }}
      >
        <div className="mb-3 flex items-center justify-between">
          <h2 className="text-sm font-bold text-zinc-100">{creating ? "Create Account" : "Sign In"}</h2>
          <button type="button" aria-label="Close" onClick={close} className="text-zinc-400 hover:text-zinc-200">
            <XIcon />
          </button>
        </div>
        <label className="mb-2 block">
          <span className="text-zinc-400">Email</span>
          <input
            ref={emailField}
            type="email"
            value={email}
            placeholder="you@example.com"
            onChange={(event) => changeEmail(event.target.value)}
            onKeyDown={onEnter}
            className={FIELD}
          />
        </label>
        <label className="mb-2 block">
          <span className="text-zinc-400">Password</span>
          <input
            type="password"
            value={password}
            placeholder="••••••••"
            onChange={(event) => setPassword(event.target.value)}
            onKeyDown={onEnter}
            className={FIELD}
          />
        </label>
        {creating && (
          <>
            <p role="status" className="mb-2 rounded border border-amber-700 bg-amber-950/40 p-2 text-amber-100">
              No account uses {email.trim()} on this device. {CREATE_ACCOUNT_QUESTION} Type the password again to confirm.
            </p>
            <label className="mb-2 block">
              <span className="text-zinc-400">Confirm password</span>
              <input
                ref={confirmField}
                type="password"
                value={confirm}
                placeholder="••••••••"
                onChange={(event) => setConfirm(event.target.value)}
                onKeyDown={onEnter}
                className={FIELD}
              />
            </label>
          </>
        )}
        {account.kind === "device" && !creating && (
          <p className="mb-2 text-[11px] text-zinc-400">Accounts live on this device; a new e-mail offers to create one.</p>
        )}
        {error && (
          <div role="alert" className="mb-2 rounded border border-rose-800 bg-rose-950/50 p-2 text-rose-300">
            {error}
          </div>
        )}
        <div className="flex gap-2">
          {creating && (
            <button
              type="button"
              onClick={() => changeEmail(email)}
              className="flex-1 rounded border border-zinc-600 py-1.5 font-bold text-zinc-300"
            >
              BACK
            </button>
          )}
          <button
            type="button"
            disabled={working || email === "" || password === "" || (creating && confirm === "")}
            onClick={() => void submit()}
            className="flex-1 rounded bg-emerald-600 py-1.5 font-bold text-zinc-950 disabled:opacity-40"
          >
            {working ? "PROCESSING…" : creating ? "CREATE ACCOUNT" : "SIGN IN"}
          </button>
        </div>
      </div>
    </div>
  );
}
