// The profile page's settings sections: Environment Detection, the SIEM webhook, the custom port
// blocklist and the global hotkey. The first three render the profile model and call its operations;
// the hotkey's section holds the shell's answer itself.
import { useEffect, useState, type KeyboardEvent } from "react";
import type { GlobalHotkeyStatus } from "../../bridge/commands.generated";
import type { CommandBridge, KeyValueStorage } from "../../surroundings/deps";
import {
  chooseGlobalHotkey,
  GLOBAL_HOTKEY_OFF,
  leavesRecording,
  pressedHotkey,
  readGlobalHotkey,
  type HotkeyOutcome,
} from "../../profileSettings/globalHotkey";
import type { ProfileModel, ProfileState } from "./profileModel";
import { SIEM_WEBHOOK_PROVIDER } from "../../state/channels";
import { serverLabel } from "../../state/providers";
import { logLineClass } from "../../profileSettings/sweep";
import { CheckIcon, LockIcon, RadarIcon, SpinnerIcon, XIcon } from "../common/icons";
import { ConfirmAction } from "../common/ConfirmAction";

interface SectionProps {
  model: ProfileModel;
  state: ProfileState;
}

const button =
  "rounded border px-2 py-1 text-[11px] font-bold disabled:cursor-not-allowed disabled:opacity-40";
const input = "rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-200 placeholder:text-zinc-500";

export function EnvironmentDetection({ model, state }: SectionProps) {
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="Environment Detection">
      <div className="flex items-center justify-between gap-2">
        <h3 className="flex items-center gap-2 font-bold text-zinc-100">
          <RadarIcon className="h-4 w-4 text-cyan-400" /> Environment Detection
        </h3>
        <button
          type="button"
          disabled={state.scanning}
          onClick={() => void model.detectEnvironment()}
          className={`${button} flex items-center gap-1 border-cyan-700 text-cyan-300`}
        >
          {state.scanning ? (
            <>
              <SpinnerIcon /> SCANNING…
            </>
          ) : (
            <>
              <RadarIcon /> DETECT ENVIRONMENT
            </>
          )}
        </button>
      </div>
      <p className="mt-1 text-zinc-400">
        Sweeps localhost for model servers on non-standard ports, and reads your .env files to find API keys you already have
        lying around.
      </p>
      {state.scanLog.length > 0 && (
        <div className="mt-2 max-h-48 overflow-y-auto rounded bg-black/60 p-2 font-mono text-[11px]" data-testid="scan-log">
          {state.scanLog.map((line, index) => (
            <div key={index} className={logLineClass(line)}>
              {line}
            </div>
          ))}
        </div>
      )}
      {Object.keys(state.foundServers).length > 0 && (
        <div className="mt-2 flex flex-wrap gap-2">
          {Object.entries(state.foundServers).map(([id, server]) => (
            <span key={id} className="flex items-center gap-1 rounded border border-emerald-800 px-2 py-0.5 text-emerald-300">
              <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
              {serverLabel(id)}:{server.port}
              {server.models.length > 0 && <span className="text-zinc-400">({server.models.length} models)</span>}
            </span>
          ))}
        </div>
      )}
    </section>
  );
}

export function SiemSettings({ model, state }: SectionProps) {
  const hint = state.hints[SIEM_WEBHOOK_PROVIDER];
  const authInput = state.keyInputs[SIEM_WEBHOOK_PROVIDER] ?? "";
  const saved = state.savedKeys[SIEM_WEBHOOK_PROVIDER] && hint === undefined;
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="SIEM Webhook">
      <h3 className="font-bold text-zinc-100">SIEM Webhook</h3>
      <p className="text-zinc-400">
        Every blocked injection attempt and every blocked outbound port is posted here as JSON — point it at a Splunk HTTP Event
        Collector, Datadog or any webhook receiver.
      </p>
      <div className="mt-2 flex gap-2">
        <input
          type="url"
          aria-label="SIEM webhook URL"
          value={state.siemUrl}
          placeholder="https://splunk.example.com:8088/services/collector/event"
          onChange={(event) => model.setSiemUrl(event.target.value)}
          className={`${input} flex-1`}
        />
        <button type="button" onClick={model.saveSiemUrl} className={`${button} border-emerald-700 text-emerald-300`}>
          {state.siemUrlSaved ? "SAVED!" : "SAVE"}
        </button>
      </div>
      <p role="status" className="sr-only">
        {state.siemUrlSaved ? "SIEM webhook URL saved" : ""}
      </p>
      {state.siemError && (
        <p role="alert" className="mt-2 rounded border border-rose-800 bg-rose-950/50 p-2 text-rose-300">
          {state.siemError}
        </p>
      )}
      <div className="mt-2 flex items-center gap-2">
        {hint !== undefined ? (
          <>
            <span className="font-mono text-zinc-300">{hint}</span>
            <span className="flex items-center gap-1 rounded bg-emerald-900/60 px-1 text-[10px] text-emerald-300">
              <LockIcon className="h-3 w-3" /> KEYCHAIN
            </span>
            <ConfirmAction
              question="Delete the SIEM authorization value from the system's credential store?"
              onConfirm={() => model.deleteSiemAuth()}
              className={`${button} border-rose-800 text-rose-400`}
            >
              DELETE
            </ConfirmAction>
          </>
        ) : (
          <>
            <input
              type="password"
              aria-label="SIEM authorization value"
              value={authInput}
              placeholder="Splunk <token>  or  Bearer <token>"
              onChange={(event) => model.setKeyInput(SIEM_WEBHOOK_PROVIDER, event.target.value)}
              className={`${input} flex-1`}
            />
            <button
              type="button"
              disabled={authInput.trim() === ""}
              onClick={() => void model.saveSiemAuth()}
              className={`${button} border-emerald-700 text-emerald-300`}
            >
              {saved ? "SAVED!" : "SAVE AUTH"}
            </button>
          </>
        )}
      </div>
      <p className="mt-1 text-[11px] text-zinc-400">Auth value is optional — leave it out for a receiver that doesn't need one.</p>
      <div className="mt-2 flex items-center gap-3">
        <button
          type="button"
          disabled={state.siemUrl.trim() === "" || state.siemTest === "sending"}
          onClick={() => void model.sendSiemTest()}
          className={`${button} flex items-center gap-1 border-cyan-700 text-cyan-300`}
        >
          {state.siemTest === "sending" ? (
            <>
              <SpinnerIcon /> SENDING
            </>
          ) : (
            "SEND TEST EVENT"
          )}
        </button>
        {state.siemTest === "ok" && (
          <span className="flex items-center gap-1 text-emerald-400">
            <CheckIcon /> Delivered
          </span>
        )}
        {state.siemTest === "error" && <span className="text-rose-400">{state.siemTestError}</span>}
      </div>
    </section>
  );
}

export function BlocklistSettings({ model, state }: SectionProps) {
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="Custom Port Blocklist">
      <h3 className="font-bold text-zinc-100">Custom Port Blocklist</h3>
      <p className="text-zinc-400">
        Ports below are refused by the Port Director on top of the built-in list — before the socket opens, on every dispatch,
        exactly like the standard blocklist.
      </p>
      <div className="mt-2 flex gap-2">
        <input
          type="text"
          inputMode="numeric"
          aria-label="Port to block"
          aria-invalid={state.portError !== ""}
          aria-describedby={state.portError ? "port-error" : undefined}
          value={state.portInput}
          placeholder="e.g. 3389"
          onChange={(event) => model.setPortInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") model.addPort();
          }}
          className={`${input} w-32`}
        />
        <button
          type="button"
          disabled={state.portInput.trim() === ""}
          onClick={model.addPort}
          className={`${button} border-rose-700 text-rose-300`}
        >
          ADD
        </button>
      </div>
      {state.portError && (
        <p id="port-error" role="alert" className="mt-1 text-rose-300">
          {state.portError}
        </p>
      )}
      <div className="mt-2 flex flex-wrap gap-2">
        {state.blocklist.length === 0 ? (
          <span className="text-zinc-400">No custom ports blocked — the built-in list still applies.</span>
        ) : (
          state.blocklist.map((port) => (
            <span key={port} className="flex items-center gap-1 rounded border border-rose-800 px-2 py-0.5 font-mono text-rose-300">
              {port}
              <button type="button" aria-label={`Remove ${port}`} onClick={() => model.removePort(port)}>
                <XIcon className="h-3 w-3" />
              </button>
            </span>
          ))
        )}
      </div>
    </section>
  );
}

function hotkeyTone(status: GlobalHotkeyStatus): string {
  if (status.active) return "text-emerald-300";
  if (status.conflict || !status.available) return "text-amber-300";
  return "text-zinc-400";
}

// The key that summons the toolbar from any application: the current one, a field that records a new
// one as it is pressed, turning it off, and where it stands (active, taken by another program, or not
// available on this desktop with what to bind instead).
export function GlobalHotkeySettings({ bridge, storage }: { bridge: CommandBridge; storage: KeyValueStorage }) {
  const [status, setStatus] = useState<GlobalHotkeyStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const take = (outcome: HotkeyOutcome) => {
    if ("status" in outcome) {
      setStatus(outcome.status);
      setError(null);
    } else {
      setError(outcome.error);
    }
  };

  useEffect(() => {
    if (!bridge.available()) return;
    let current = true;
    void readGlobalHotkey(bridge).then((outcome) => current && take(outcome));
    return () => {
      current = false;
    };
  }, [bridge]);

  const choose = async (key: string) => {
    setBusy(true);
    take(await chooseGlobalHotkey(bridge, storage, key));
    setBusy(false);
  };

  const record = (event: KeyboardEvent<HTMLInputElement>) => {
    if (leavesRecording(event)) {
      if (event.code === "Escape") event.currentTarget.blur();
      return;
    }
    event.preventDefault();
    const key = pressedHotkey(event);
    if (key !== null && !busy) void choose(key);
  };

  const off = status?.key === GLOBAL_HOTKEY_OFF;
  return (
    <section className="rounded border border-zinc-800 p-3" aria-label="Global hotkey">
      <h3 className="font-bold text-zinc-100">Global hotkey</h3>
      <p className="text-zinc-400">
        Brings the toolbar up from any application, expanded and ready to type; pressed again while the toolbar has focus, it
        hides it.
      </p>
      {!bridge.available() ? (
        <p className="mt-2 text-zinc-400">The global hotkey is set in the Ombrix app.</p>
      ) : (
        <>
          <div className="mt-2 flex flex-wrap items-center gap-2">
            <span className="text-zinc-400">Current:</span>
            <kbd className="rounded border border-zinc-700 bg-zinc-900 px-2 py-0.5 text-zinc-100" data-testid="global-hotkey-key">
              {status === null ? "…" : off ? "Off" : status.key}
            </kbd>
            <input
              readOnly
              aria-label="New global hotkey"
              aria-describedby="global-hotkey-help"
              placeholder="Press a new key combination"
              onKeyDown={record}
              className={`${input} w-64`}
            />
            <button
              type="button"
              disabled={busy || status === null || off}
              onClick={() => void choose(GLOBAL_HOTKEY_OFF)}
              className={`${button} border-rose-800 text-rose-400`}
            >
              TURN OFF
            </button>
          </div>
          <p id="global-hotkey-help" className="mt-1 text-[11px] text-zinc-400">
            Click the field, then hold Ctrl, Alt or Super and press a key. Tab moves on; Escape leaves the field.
          </p>
          {status && (
            <p role="status" data-testid="global-hotkey-status" className={`mt-2 ${hotkeyTone(status)}`}>
              {status.message}
            </p>
          )}
          {error && (
            <p role="alert" className="mt-2 rounded border border-rose-800 bg-rose-950/50 p-2 text-rose-300">
              {error}
            </p>
          )}
        </>
      )}
    </section>
  );
}
