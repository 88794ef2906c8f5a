// The profile page: Account, Change Password, Environment Detection, API Keys, Token Management and
// the SIEM and blocklist settings. It needs a signed-in user.
import { useEffect, useMemo, useRef } from "react";
import type { AccountService, AccountUser, TokenRow } from "../../account";
import type { Console } from "../../console";
import { browserDeps, type Clock, type CommandBridge, type KeyValueStorage } from "../../surroundings/deps";
import { formatResetDate, withThousands } from "../../export/format";
import { BlocklistSettings, EnvironmentDetection, GlobalHotkeySettings, SiemSettings } from "./SettingsSections";
import type { HttpProbe } from "../../profileSettings/sweep";
import { useStoreState } from "../common/useStore";
import { CheckIcon, ChevronDownIcon, LockIcon, RefreshIcon, UserIcon } from "../common/icons";
import { createProfileModel, type ProfileModel, type ProfileState } from "./profileModel";
import { KEY_PROVIDERS, PROVIDER_INFO, type KeyProvider } from "../../state/providers";
import { EMPTY_TOKEN_ENTRY, isEntryEmpty, limitPercent, limitReached } from "../../state/tokens";
import { ConfirmAction } from "../common/ConfirmAction";

export interface ProfilePageProps {
  console: Pick<Console, "applyLocalDetection">;
  account: AccountService;
  user: AccountUser | null;
  onSignIn(): void;
  bridge?: CommandBridge;
  storage?: KeyValueStorage;
  clock?: Clock;
  httpProbe?: HttpProbe;
  onKeysChanged?(): void;
}

const button = "rounded border px-2 py-1 text-[11px] font-bold disabled:cursor-not-allowed disabled:opacity-40";
const input = "rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-200 placeholder:text-zinc-500";

interface SectionProps {
  model: ProfileModel;
  state: ProfileState;
}

function ChangePassword({ model, state }: SectionProps) {
  const { next, confirm, error, success, working } = state.password;
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="Change Password">
      <h3 className="font-bold text-zinc-100">Change Password</h3>
      <p className="text-zinc-400">Enter a new password below. You'll stay signed in after updating.</p>
      <div className="mt-2 flex flex-wrap gap-2">
        <label className="flex flex-col">
          <span className="text-zinc-400">New Password</span>
          <input type="password" value={next} onChange={(e) => model.setPasswordFields({ next: e.target.value })} className={input} />
        </label>
        <label className="flex flex-col">
          <span className="text-zinc-400">Confirm Password</span>
          <input
            type="password"
            value={confirm}
            onChange={(e) => model.setPasswordFields({ confirm: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter" && next !== "" && confirm !== "" && !working) void model.changePassword();
            }}
            className={input}
          />
        </label>
      </div>
      {error && <p className="mt-2 text-rose-400">{error}</p>}
      {success && <p className="mt-2 text-emerald-400">{success}</p>}
      <button
        type="button"
        disabled={working || next === "" || confirm === ""}
        onClick={() => void model.changePassword()}
        className={`${button} mt-2 border-emerald-700 text-emerald-300`}
      >
        {working ? "UPDATING…" : "UPDATE PASSWORD"}
      </button>
    </section>
  );
}

function KeyCard({ provider, model, state }: SectionProps & { provider: KeyProvider }) {
  const info = PROVIDER_INFO[provider];
  const hint = state.hints[provider];
  const stored = hint !== undefined;
  const value = state.keyInputs[provider] ?? "";
  const local = info.kind === "local";
  const placeholder = stored ? (local ? "Paste new endpoint to replace…" : "Paste new key to replace…") : info.placeholder;
  const label = state.savedKeys[provider] && !stored ? "SAVED!" : stored ? "UPDATE" : "SAVE";
  return (
    <div className="rounded border border-zinc-800 bg-zinc-900/40 p-2" data-testid={`key-card-${provider}`}>
      <div className="flex items-center gap-2">
        <span className={`rounded border px-1.5 text-[10px] font-bold ${info.accent}`}>{info.label}</span>
        {stored && (
          <span className="flex items-center gap-0.5 text-[10px] text-emerald-400">
            <CheckIcon className="h-3 w-3" /> STORED
          </span>
        )}
        {state.foundServers[provider] !== undefined && <span className="text-[10px] text-cyan-400"> DETECTED</span>}
        {stored && (
          <span className="ml-auto">
            <ConfirmAction
              question={`Delete the ${info.label} key from the system's credential store?`}
              onConfirm={() => model.deleteProviderKey(provider)}
              className="text-[10px] text-rose-400"
            >
              DELETE
            </ConfirmAction>
          </span>
        )}
      </div>
      <div className="mt-1">
        {stored ? (
          <span className="flex items-center gap-1 font-mono text-zinc-300">
            {hint}
            <span className="flex items-center gap-0.5 rounded bg-emerald-900/60 px-1 text-[10px] text-emerald-300">
              <LockIcon className="h-3 w-3" /> KEYCHAIN
            </span>
          </span>
        ) : (
          <span className="text-zinc-400">No key stored for this provider.</span>
        )}
      </div>
      <div className="mt-1 flex gap-2">
        <input
          type={local ? "text" : "password"}
          aria-label={`${info.label} key`}
          value={value}
          placeholder={placeholder}
          onChange={(e) => model.setKeyInput(provider, e.target.value)}
          className={`${input} flex-1`}
        />
        <button
          type="button"
          disabled={value.trim() === ""}
          onClick={() => void model.saveProviderKey(provider)}
          className={`${button} border-emerald-700 text-emerald-300`}
        >
          {label}
        </button>
      </div>
    </div>
  );
}

function ApiKeys({ model, state }: SectionProps) {
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="API Keys">
      <div className="flex items-center justify-between">
        <button type="button" aria-expanded={state.keysOpen} onClick={model.toggleKeys} className="flex items-center gap-1 font-bold text-zinc-100">
          <ChevronDownIcon className={`h-3.5 w-3.5 transition-transform ${state.keysOpen ? "" : "-rotate-90"}`} /> API Keys
        </button>
        <button
          type="button"
          disabled={state.hintsLoading}
          onClick={() => void model.refreshHints()}
          className={`${button} flex items-center gap-1 border-zinc-700 text-zinc-300`}
        >
          <RefreshIcon className={`h-3 w-3 ${state.hintsLoading ? "animate-spin" : ""}`} /> REFRESH
        </button>
      </div>
      <p className="text-zinc-400">Keys are encrypted at rest and never visible after saving. Paste a new key to replace an existing one.</p>
      {state.keysOpen && (
        <div className="mt-2">
          {state.keysError && <div role="alert" className="mb-2 rounded border border-rose-800 bg-rose-950/50 p-2 text-rose-300">{state.keysError}</div>}
          {state.hintsLoading ? (
            <p className="text-zinc-400">Loading credentials…</p>
          ) : (
            <div className="grid gap-2 md:grid-cols-2">
              {KEY_PROVIDERS.map((provider) => (
                <KeyCard key={provider} provider={provider} model={model} state={state} />
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}

function TokenSummary({ row }: { row: TokenRow }) {
  const reached = limitReached(row);
  return (
    <div className="mt-1">
      <div className="text-zinc-400">
        Balance{" "}
        <span className="text-zinc-100">
          {withThousands(row.balance)}
          {row.monthly_limit !== null && ` / ${withThousands(row.monthly_limit)}`} tokens
        </span>
      </div>
      {row.monthly_limit !== null && (
        <div className="mt-1 h-1.5 w-full rounded bg-zinc-800">
          <div
            role="progressbar"
            aria-valuenow={limitPercent(row)}
            className={`h-1.5 rounded ${reached ? "bg-rose-500" : "bg-emerald-500"}`}
            style={{ width: `${limitPercent(row)}%` }}
          />
        </div>
      )}
      {row.reset_date && <div className="text-[11px] text-zinc-400">Resets: {formatResetDate(row.reset_date)}</div>}
    </div>
  );
}

function TokenCard({ provider, model, state }: SectionProps & { provider: KeyProvider }) {
  const info = PROVIDER_INFO[provider];
  const row = state.tokenRows[provider];
  const entry = state.tokenEntries[provider] ?? EMPTY_TOKEN_ENTRY;
  const label = state.savedTokens[provider] ? "SAVED!" : row ? "UPDATE TOKEN" : "SAVE TOKEN";
  const field = (name: string, type: string, key: keyof typeof entry, placeholder?: string) => (
    <label className="flex flex-col">
      <span className="text-[10px] text-zinc-400">{name}</span>
      <input
        type={type}
        aria-label={`${info.label} ${name}`}
        value={entry[key]}
        placeholder={placeholder}
        onChange={(e) => model.setTokenEntry(provider, { [key]: e.target.value })}
        className={input}
      />
    </label>
  );
  return (
    <div className="rounded border border-zinc-800 bg-zinc-900/40 p-2" data-testid={`token-card-${provider}`}>
      <div className="flex items-center gap-2">
        <span className={`rounded border px-1.5 text-[10px] font-bold ${info.accent}`}>{info.label}</span>
        {row && (
          <>
            {limitReached(row) ? (
              <span className="text-[10px] font-bold text-rose-400">LIMIT REACHED</span>
            ) : (
              <span className="text-[10px] text-emerald-400">ACTIVE</span>
            )}
            <button type="button" onClick={() => void model.deleteToken(provider)} className="ml-auto text-[10px] text-rose-400">
              DELETE
            </button>
          </>
        )}
      </div>
      {row && <TokenSummary row={row} />}
      <div className="mt-2 grid grid-cols-2 gap-2">
        {field("Balance", "number", "balance", "0")}
        {field("Monthly Limit", "number", "limit", "—")}
        {field("Reset Date", "date", "resetDate")}
        {field("Notes", "text", "notes", "optional")}
      </div>
      <button
        type="button"
        disabled={isEntryEmpty(entry)}
        onClick={() => void model.saveToken(provider)}
        className={`${button} mt-2 border-emerald-700 text-emerald-300`}
      >
        {label}
      </button>
    </div>
  );
}

function TokenManagement({ model, state }: SectionProps) {
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="Token Management">
      <button type="button" aria-expanded={state.tokensOpen} onClick={model.toggleTokens} className="flex items-center gap-1 font-bold text-zinc-100">
        <ChevronDownIcon className={`h-3.5 w-3.5 transition-transform ${state.tokensOpen ? "" : "-rotate-90"}`} /> Token Management
      </button>
      <p className="text-zinc-400">Track token balances, set monthly spend limits, and monitor billing cycles per provider.</p>
      {state.tokensError && (
        <p role="alert" className="mt-2 rounded border border-rose-800 bg-rose-950/50 p-2 text-rose-300">
          {state.tokensError}
        </p>
      )}
      {state.tokensOpen &&
        (state.tokensLoaded ? (
          <div className="mt-2 grid gap-2 md:grid-cols-2">
            {KEY_PROVIDERS.map((provider) => (
              <TokenCard key={provider} provider={provider} model={model} state={state} />
            ))}
          </div>
        ) : (
          <p className="mt-2 text-zinc-400">Loading token data…</p>
        ))}
    </section>
  );
}

function SignedInProfile({ user, ...props }: ProfilePageProps & { user: AccountUser }) {
  const { console, account, bridge, storage, clock, httpProbe, onKeysChanged } = props;
  // The model lives as long as the page; the latest callback is read at each change.
  const keysChanged = useRef(onKeysChanged);
  keysChanged.current = onKeysChanged;
  const model = useMemo(() => {
    const base = browserDeps();
    return createProfileModel({
      bridge: bridge ?? base.bridge,
      storage: storage ?? base.storage,
      clock: clock ?? base.clock,
      account,
      console,
      httpProbe,
      onKeysChanged: () => keysChanged.current?.(),
    });
  }, [account, console, bridge, storage, clock, httpProbe]);
  useEffect(() => {
    model.open();
    return () => model.close();
  }, [model]);
  const state = useStoreState(model.store);
  const surroundings = useMemo(() => {
    const base = browserDeps();
    return { bridge: bridge ?? base.bridge, storage: storage ?? base.storage };
  }, [bridge, storage]);

  return (
    <div className="flex flex-col gap-3 p-4 text-xs">
      <section className="rounded border border-zinc-800 p-3" aria-label="Account">
        <h3 className="font-bold text-zinc-100">Account</h3>
        <p className="flex items-center gap-1 text-zinc-300">
          <UserIcon /> {user.email}
        </p>
      </section>
      <ChangePassword model={model} state={state} />
      <EnvironmentDetection model={model} state={state} />
      <ApiKeys model={model} state={state} />
      <TokenManagement model={model} state={state} />
      <p className="text-zinc-400">SIEM audit trail and a custom port blocklist for corporate IT.</p>
      <SiemSettings model={model} state={state} />
      <BlocklistSettings model={model} state={state} />
      <GlobalHotkeySettings bridge={surroundings.bridge} storage={surroundings.storage} />
    </div>
  );
}

export function ProfilePage(props: ProfilePageProps) {
  if (!props.user) {
    return (
      <div className="flex flex-col items-center gap-3 p-8 text-xs">
        <p className="text-zinc-400">You must be signed in to view your profile.</p>
        <button
          type="button"
          onClick={props.onSignIn}
          className="flex items-center gap-1 rounded bg-emerald-600 px-3 py-1 font-bold text-zinc-950"
        >
          <UserIcon /> SIGN IN
        </button>
      </div>
    );
  }
  return <SignedInProfile {...props} user={props.user} />;
}
