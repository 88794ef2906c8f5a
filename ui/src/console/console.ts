// The console: its state and the operations the panels call, put together from its parts (context.ts):
// the rounds (detection, token ticks, validation pulses), the pace of streaming answers, the history
// keeping, the sending and the identities. `close` stops every timer and call, and makes answers that
// land afterwards apply nothing.
import type { ShieldReport } from "../shield";
import { browserDeps, type ConsoleDeps } from "../surroundings/deps";
import { initialConsoleState } from "../state/defaults";
import { NO_LOCAL_MODEL, SOVEREIGN_OFFLINE } from "../state/failure";
import { readGridConnected, readSaveHistory, readStreamAnswers, writeGridConnected, writeSaveHistory, writeStreamAnswers } from "../state/settings";
import { createStore, type Listener } from "../state/store";
import { CHANNEL_KEYS, isLocalChannel, type ChannelKey } from "../state/channels";
import type { ConsoleEventFields, ConsoleState, LocalDetection, TelemetryEvent } from "../state/types";
import { consoleContext } from "./context";
import * as controls from "./controls";
import { evaluateFuses } from "./fuses";
import { ed25519Identity, generateIdentities, type Identity } from "./identities";
import { createHistoryKeeping } from "./keeping";
import { createPacing } from "./pacing";
import { createRounds } from "./rounds";
import { createSelecting, type Selecting } from "./selecting";
import { createSending } from "./sending";
import { createTimerSet } from "./timerSet";

export { NO_LOCAL_MODEL, SOVEREIGN_OFFLINE };
export { FIGURES_MS } from "./pacing";
export { canRetry, isBlankTask } from "./sending";
export { ed25519Identity, type Identity };

// Runs start-up work that must not hold up the page's first render; by default at once.
export type StartUpScheduler = (work: () => void) => void;

export interface ConsoleOptions extends Partial<ConsoleDeps> {
  identity?: Identity;
  // When the hosted channels' key pairs are made: the first one costs tens of milliseconds of curve
  // tables, which the page would rather spend after it has painted.
  scheduleIdentity?: StartUpScheduler;
}

export interface Console extends Selecting {
  getState(): ConsoleState;
  subscribe(listener: Listener<ConsoleState>): () => void;
  // Settles once the hosted channels' key pairs are made (or failed).
  identityReady: Promise<void>;

  sendPrompt(text: string, targets: readonly ChannelKey[]): Promise<ShieldReport>;
  // RETRY on a failed strip or column: the channel's last task again, alone, through every guard of
  // SEND; its answer replaces the one before. Undefined when refused (see canRetry).
  retryChannel(key: ChannelKey): Promise<ShieldReport | undefined>;
  togglePause(key: ChannelKey): void;
  toggleMute(key: ChannelKey): void;
  toggleSolo(key: ChannelKey): void;
  killModel(key: ChannelKey): void;
  killAll(): void;
  reviveModel(key: ChannelKey): void;
  setAgentCap(key: ChannelKey, cap: number): void;
  setStopLossCap(cap: number): void;
  resetStopLoss(key?: ChannelKey): void;
  setRftLevel(level: number): void;
  undoChannel(key: ChannelKey): void;
  setGridConnected(connected: boolean): void;
  // Whether answers stream in as they are written (a stored setting, on unless turned off).
  setStreamAnswers(stream: boolean): void;
  applyLocalDetection(found: LocalDetection): void;
  // Whether completed tasks are kept in the history (a stored setting, on unless turned off).
  savesHistory(): boolean;
  setSavesHistory(save: boolean): void;
  // Looks for local runtimes now instead of at the next round; answers how many were found.
  detectLocalNow(): Promise<number>;
  // Files an event with SIEM forwarding allowed exactly while connected.
  logConsoleEvent(fields: ConsoleEventFields): TelemetryEvent | undefined;
  close(): void;
}

export function createConsole(options: ConsoleOptions = {}): Console {
  const { identity = ed25519Identity, scheduleIdentity = (work) => work(), ...given } = options;
  const deps: ConsoleDeps = { ...browserDeps(), ...given };
  const { bridge, storage } = deps;

  const store = createStore(
    initialConsoleState(deps.randomUUID(), readGridConnected(storage), readStreamAnswers(storage)),
    evaluateFuses,
  );
  const context = consoleContext(deps, store, createTimerSet(deps.clock));
  const { apply, isOpen } = context;
  const selecting = createSelecting(context);
  const rounds = createRounds(context);
  const pacing = createPacing(context);
  const keeping = createHistoryKeeping(context);
  const sending = createSending(context, { pacing, keeping, identity });

  // ---- controls ----
  function unloadLocalModel(key: ChannelKey): void {
    const channel = store.getState().channels[key];
    const model = channel.localModels?.[0];
    if (!isLocalChannel(key) || channel.localPort === undefined || model === undefined || !bridge.available()) return;
    bridge.invoke("unload_local_model", { channel: key, port: channel.localPort, model }).catch(() => undefined);
  }

  function killModel(key: ChannelKey): void {
    if (!isOpen()) return;
    unloadLocalModel(key);
    pacing.stopStreams([key]);
    apply((state) => controls.killModel(state, key));
  }

  function killAll(): void {
    if (!isOpen()) return;
    for (const key of CHANNEL_KEYS) unloadLocalModel(key);
    pacing.stopStreams(CHANNEL_KEYS);
    apply(controls.killAll);
  }

  function setRftLevel(level: number): void {
    const before = store.getState().rftLevel;
    apply((state) => controls.setRftLevel(state, level));
    if (store.getState().rftLevel === before || !isOpen()) return;
    rounds.restartTokenTicks();
    rounds.restartPulses();
  }

  function setGridConnected(connected: boolean): void {
    if (!isOpen()) return;
    writeGridConnected(storage, connected);
    const before = store.getState().gridConnected;
    apply((state) => controls.setGridConnected(state, connected));
    if (before !== connected) rounds.restartTokenTicks();
  }

  function setStreamAnswers(stream: boolean): void {
    if (!isOpen()) return;
    writeStreamAnswers(storage, stream);
    apply((state) => (state.streamAnswers === stream ? state : { ...state, streamAnswers: stream }));
  }

  function close(): void {
    if (isOpen()) keeping.saveAll();
    pacing.close();
    context.timers.stopAll();
    store.close();
  }

  // ---- start ----
  rounds.start();
  const identityReady = new Promise<void>((settle) =>
    scheduleIdentity(() => settle(isOpen() ? generateIdentities(context, identity) : undefined)),
  );

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    identityReady,
    sendPrompt: sending.sendPrompt,
    retryChannel: sending.retryChannel,
    togglePause: (key) => apply((state) => controls.togglePause(state, key)),
    toggleMute: (key) => apply((state) => controls.toggleMute(state, key)),
    toggleSolo: (key) => apply((state) => controls.toggleSolo(state, key)),
    killModel,
    killAll,
    reviveModel: (key) => apply((state) => controls.reviveModel(state, key)),
    setAgentCap: (key, cap) => apply((state) => controls.setAgentCap(state, key, cap)),
    setStopLossCap: (cap) => apply((state) => controls.setStopLossCap(state, cap)),
    resetStopLoss: (key) => apply((state) => controls.resetStopLoss(state, key)),
    setRftLevel,
    undoChannel: (key) => apply((state) => controls.undoChannel(state, key)),
    setGridConnected,
    setStreamAnswers,
    applyLocalDetection: (found) => rounds.applyLocalDetection(found, "user"),
    detectLocalNow: () => rounds.detectionPass("user"),
    savesHistory: () => readSaveHistory(storage),
    setSavesHistory: (save) => writeSaveHistory(storage, save),
    logConsoleEvent: context.fileEvent,
    ...selecting,
    close,
  };
}
