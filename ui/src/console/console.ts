// The console: its state, the operations the panels call, and its timers. `createConsole` owns every
// timer; `close` stops them all and makes answers that land afterwards apply nothing.
import { shieldPrompt, type ShieldReport } from "../shield";
import type { DispatchStreamEvent } from "../bridge/commands.generated";
import { browserDeps, FRAME_MS, type ConsoleDeps, type TimerId } from "../state/deps";
import { DETECTION_INTERVAL_MS, detectLocalServers, storeDetectedEndpoints, withLocalDetection } from "../state/detection";
import { initialConsoleState } from "../state/defaults";
import { logConsoleEvent } from "../state/events";
import {
  readCustomBlocklist,
  readGridConnected,
  readSaveHistory,
  readStreamAnswers,
  writeGridConnected,
  writeSaveHistory,
  writeStreamAnswers,
} from "../state/settings";
import { createStore, type Listener, type Store } from "../state/store";
import { CHANNEL_KEYS, HOSTED_CHANNELS, isChannelKey, isLocalChannel, type ChannelKey } from "../state/channels";
import { ANSWER_DROPPED, ANSWER_MAX_CHARS, keptAnswer, type LatestTask, type TaskAnswer } from "../state/run";
import type { ConsoleEventFields, ConsoleState, DispatchResult, LocalDetection, TelemetryEvent } from "../state/types";
import * as controls from "./controls";
import {
  collectTokenTicks,
  injectionBlockedEvent,
  PORT_DIRECTOR_PREFIX,
  portBlockedEvent,
  TOKEN_TICK_INTERVAL_MS,
  tokenTickEvent,
} from "./events";
import { evaluateFuses, fuseTripsWith } from "./fuses";
import { generateIdentityKeyPair, signPrompt, type IdentityKeyPair } from "./identity";
import { rftLevelInfo } from "./rft";
import { historyRunOf, isTaskComplete, recordAnswer, startTask, withAnswer } from "./run";

export const NO_LOCAL_MODEL = "No local model detected on this channel";
export const SOVEREIGN_OFFLINE = "Sovereign mode — cloud channels are offline";
// How often a streaming answer's tokens and figures reach the state (its text: every frame).
export const FIGURES_MS = 100;

export interface Identity {
  generate(): Promise<IdentityKeyPair>;
  sign(prompt: string, privateKey: string): Promise<string>;
}

export const ed25519Identity: Identity = { generate: generateIdentityKeyPair, sign: signPrompt };

// Runs start-up work that must not hold up the page's first render; by default at once.
export type StartUpScheduler = (work: () => void) => void;

export interface ConsoleOptions extends Partial<ConsoleDeps> {
  identity?: Identity;
  // When the hosted channels' key pairs are made: the first one costs tens of milliseconds of curve
  // tables, which the page would rather spend after it has painted.
  scheduleIdentity?: StartUpScheduler;
}

export interface Console {
  getState(): ConsoleState;
  subscribe(listener: Listener<ConsoleState>): () => void;
  // Settles once the hosted channels' key pairs are made (or failed).
  identityReady: Promise<void>;

  sendPrompt(text: string, targets: readonly ChannelKey[]): Promise<ShieldReport>;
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

// Zero-width spaces, joiners and other characters that show nothing do not make a task.
export function isBlankTask(text: string): boolean {
  return text.replace(/\p{Default_Ignorable_Code_Point}/gu, "").trim() === "";
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// A token count from the core; anything but a non-negative whole number counts as none, so one odd
// answer cannot poison the running totals and the fuses.
function tokenCount(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

function uniqueChannels(targets: readonly ChannelKey[]): ChannelKey[] {
  return [...new Set(targets)].filter((key) => isChannelKey(key));
}

export function createConsole(options: ConsoleOptions = {}): Console {
  const { identity = ed25519Identity, scheduleIdentity = (work) => work(), ...given } = options;
  const deps: ConsoleDeps = { ...browserDeps(), ...given };
  const { bridge, storage, clock } = deps;

  const store: Store<ConsoleState> = createStore(
    initialConsoleState(deps.randomUUID(), readGridConnected(storage), readStreamAnswers(storage)),
    evaluateFuses,
  );
  const apply = (change: (state: ConsoleState) => ConsoleState): void => store.update(change);
  const isOpen = (): boolean => !store.isClosed();

  // ---- events ----
  function fileEvent(fields: ConsoleEventFields): TelemetryEvent | undefined {
    if (!isOpen()) return undefined;
    return logConsoleEvent(deps, fields, store.getState().gridConnected);
  }

  // ---- timers ----
  const intervals = new Set<TimerId>();
  const timeouts = new Set<TimerId>();

  function every(ms: number, run: () => void): TimerId {
    const id = clock.setInterval(run, ms);
    intervals.add(id);
    return id;
  }

  function stopInterval(id: TimerId | undefined): void {
    if (id === undefined) return;
    clock.clearInterval(id);
    intervals.delete(id);
  }

  function after(ms: number, run: () => void): TimerId {
    const id = clock.setTimeout(() => {
      timeouts.delete(id);
      run();
    }, ms);
    timeouts.add(id);
    return id;
  }

  function stopTimeout(id: TimerId | undefined): void {
    if (id === undefined) return;
    clock.clearTimeout(id);
    timeouts.delete(id);
  }

  // Local-server detection: once now, then every 20 s; only with the core.
  async function detectionPass(): Promise<number> {
    if (!bridge.available()) return 0;
    const found = await detectLocalServers(bridge, storage);
    const count = Object.keys(found).length;
    if (isOpen() && count > 0) applyLocalDetection(found);
    return count;
  }

  function applyLocalDetection(found: LocalDetection): void {
    if (!isOpen()) return;
    apply((state) => withLocalDetection(state, found));
    storeDetectedEndpoints(storage, found);
  }

  // Token ticks: the remembered counts survive a restart of the timer.
  let reportedTokens: Partial<Record<ChannelKey, number>> = {};
  let tickTimer: TimerId | undefined;

  function tickTokens(): void {
    const state = store.getState();
    const { ticks, reported } = collectTokenTicks(state.channels, reportedTokens);
    reportedTokens = reported;
    for (const { key, growth } of ticks) fileEvent(tokenTickEvent(state, key, growth));
  }

  function restartTokenTicks(): void {
    stopInterval(tickTimer);
    tickTimer = every(TOKEN_TICK_INTERVAL_MS, tickTokens);
  }

  // Validation pulses, from level 3 up.
  let pulseTimer: TimerId | undefined;
  let pulseEnd: TimerId | undefined;

  function restartPulses(): void {
    stopInterval(pulseTimer);
    stopTimeout(pulseEnd);
    pulseTimer = pulseEnd = undefined;
    apply((state) => controls.setValidating(state, []));
    const pulse = rftLevelInfo(store.getState().rftLevel).pulse;
    if (!pulse) return;
    pulseTimer = every(pulse.everyMs, () => {
      apply((state) => controls.setValidating(state, controls.validatingNow(state.channels)));
      stopTimeout(pulseEnd);
      pulseEnd = after(pulse.lastingMs, () => apply((state) => controls.setValidating(state, [])));
    });
  }

  // ---- sending ----
  interface Streaming {
    onEvent(event: DispatchStreamEvent): void;
    signal: AbortSignal;
  }

  // The same arguments either way; with `streaming` the stream commands, which report as they go.
  async function dispatchTo(
    key: ChannelKey,
    prompt: string,
    maxTokens: number,
    customBlocklist: number[],
    streaming?: Streaming,
    plainSignal?: AbortSignal,
  ): Promise<DispatchResult> {
    const state = store.getState();
    const channel = state.channels[key];
    if (isLocalChannel(key)) {
      const model = channel.localModels?.[0];
      if (channel.localPort === undefined || model === undefined) throw new Error(NO_LOCAL_MODEL);
      const args = { channel: key, port: channel.localPort, model, prompt, maxTokens, customBlocklist };
      return streaming
        ? bridge.invoke("dispatch_local_stream", args, streaming)
        : bridge.invoke("dispatch_local_request", args, { signal: plainSignal });
    }
    if (!state.gridConnected) throw new Error(SOVEREIGN_OFFLINE);
    const { privateKey, publicKey } = channel;
    const signature = privateKey === undefined ? undefined : await identity.sign(prompt, privateKey).catch(() => undefined);
    const args = { channel: key, prompt, maxTokens, signature, publicKey, customBlocklist };
    return streaming
      ? bridge.invoke("dispatch_agent_stream", args, streaming)
      : bridge.invoke("dispatch_agent_request", args, { signal: plainSignal });
  }

  // One answer as it streams in. Its text reaches the state at most once a frame, its tokens and
  // figures at most once per FIGURES_MS (each change of them renders the counts, the spend and the bar;
  // fifty a second cannot be read anyway); the fuses count every token as it comes, one per delta
  // until the provider's usage replaces the estimate.
  interface LiveAnswer {
    key: ChannelKey;
    sendId: number;
    text: string;
    deltas: number;
    usage?: number;
    firstTokenMs?: number;
    firstAt?: number;
    // Tokens already added to the channel, and when they last were.
    charged: number;
    chargedAt: number;
    // Brings tokens held back by the pace to the state when no later news does.
    held?: TimerId;
    // Set when the fuse stopped the stream, or KILL did.
    cutAt?: number;
    killed: boolean;
    // The text reached ANSWER_MAX_CHARS: later text is not kept (its tokens still count).
    dropped: boolean;
    abort: AbortController;
  }

  const liveAnswers = new Set<LiveAnswer>();
  // Calls that are not streamed, so that KILL and the console's end can stop them as they stop streams.
  const plainCalls = new Set<{ key: ChannelKey; abort: AbortController }>();
  // The send that owns each strip's answer box; an older stream still charges but no longer shows.
  const stripOwner: Partial<Record<ChannelKey, number>> = {};
  let sendCount = 0;

  const receivedTokens = (live: LiveAnswer): number => live.usage ?? live.deltas;

  // Tokens the streams have received but not yet added to their channels, by channel.
  function unchargedTokens(): Partial<Record<ChannelKey, number>> {
    const uncharged: Partial<Record<ChannelKey, number>> = {};
    for (const live of liveAnswers) uncharged[live.key] = (uncharged[live.key] ?? 0) + receivedTokens(live) - live.charged;
    return uncharged;
  }

  function liveFigures(live: LiveAnswer, completionTokens: number): { firstTokenMs?: number; tokensPerSecond?: number } {
    if (live.firstAt === undefined) return { firstTokenMs: live.firstTokenMs };
    const seconds = (clock.now() - live.firstAt) / 1000;
    const tokensPerSecond = seconds > 0 && completionTokens > 0 ? completionTokens / seconds : undefined;
    return { firstTokenMs: live.firstTokenMs, tokensPerSecond };
  }

  // The answers with news since the last frame. One frame writes them all in one change of the state:
  // each change renders the whole deck once, and six streams must not cost six renders a frame.
  const unflushed = new Set<LiveAnswer>();
  let frame: TimerId | undefined;

  function cancelFrame(live: LiveAnswer): void {
    stopTimeout(live.held);
    live.held = undefined;
    unflushed.delete(live);
    if (unflushed.size > 0 || frame === undefined) return;
    if (clock.cancelFrame) clock.cancelFrame(frame);
    else stopTimeout(frame);
    frame = undefined;
  }

  // Answers the change that shows the text so far and, when they are due (or `now`), charges the tokens
  // that came since the last charge and updates the figures.
  function progressOf(live: LiveAnswer, now = false): (state: ConsoleState) => ConsoleState {
    const shown = stripOwner[live.key] === live.sendId ? live.text : undefined;
    const dueIn = live.chargedAt + FIGURES_MS - clock.now();
    if (!now && dueIn > 0) {
      live.held ??= after(dueIn, () => {
        live.held = undefined;
        scheduleFlush(live);
      });
      return (state) => controls.streamProgress(state, live.key, shown, 0, undefined);
    }
    stopTimeout(live.held);
    live.held = undefined;
    const received = receivedTokens(live);
    const added = received - live.charged;
    live.charged = received;
    live.chargedAt = clock.now();
    const figures = liveFigures(live, live.usage === undefined ? live.deltas : received);
    return (state) => controls.streamProgress(state, live.key, shown, added, figures);
  }

  function flushLive(live: LiveAnswer): void {
    cancelFrame(live);
    apply(progressOf(live, true));
  }

  function scheduleFlush(live: LiveAnswer): void {
    if (!isOpen()) return;
    unflushed.add(live);
    if (frame !== undefined) return;
    const run = (): void => {
      frame = undefined;
      const changes = [...unflushed].filter((pending) => liveAnswers.has(pending)).map((pending) => progressOf(pending));
      unflushed.clear();
      if (changes.length > 0) apply((state) => changes.reduce((next, change) => change(next), state));
    };
    frame = clock.requestFrame ? clock.requestFrame(run) : after(FRAME_MS, run);
  }

  // However much the core sends, the page holds at most ANSWER_MAX_CHARS of one answer.
  function keepDelta(live: LiveAnswer, text: string): void {
    if (live.dropped) return;
    if (live.text.length + text.length <= ANSWER_MAX_CHARS) {
      live.text += text;
      return;
    }
    const kept = keptAnswer(live.text + text);
    live.text = kept.text;
    live.dropped = kept.dropped;
  }

  function onStreamEvent(live: LiveAnswer, event: DispatchStreamEvent): void {
    if (!isOpen() || live.abort.signal.aborted) return;
    if (event.type === "firstToken") {
      live.firstTokenMs = tokenCount(event.ms);
      live.firstAt = clock.now();
    } else if (event.type === "usage") {
      live.usage = tokenCount(event.totalTokens);
    } else if (event.type === "delta") {
      keepDelta(live, String(event.text ?? ""));
      live.deltas += 1;
      if (fuseTripsWith(store.getState(), live.key, unchargedTokens())) {
        live.cutAt = receivedTokens(live);
        flushLive(live);
        live.abort.abort();
        return;
      }
    }
    scheduleFlush(live);
  }

  // KILL, KILL ALL and a later SEND to the same strip: the call is cancelled and its answer is what came.
  function stopStreams(keys: readonly ChannelKey[]): void {
    for (const live of liveAnswers) {
      if (!keys.includes(live.key) || live.abort.signal.aborted) continue;
      live.killed = true;
      live.abort.abort();
    }
    // A call that is not streamed stops too: the core cancels it and closes its connection.
    for (const plain of plainCalls) {
      if (keys.includes(plain.key)) plain.abort.abort();
    }
  }

  interface Task {
    id: number;
    prompt: string;
    sentAt: number;
  }

  // ---- history ----
  let savedTaskId = 0;
  // Tasks a later SEND replaced as the latest before all their answers came; each is kept here until
  // it is complete (or the console closes), then saved like the latest.
  const earlierTasks = new Map<number, LatestTask>();

  function saveTask(task: LatestTask): void {
    if (!bridge.available() || !readSaveHistory(storage)) return;
    bridge.invoke("history_save_run", { run: historyRunOf(task) }).catch(() => undefined);
  }

  // Keeps the latest task once every channel has answered or failed, or, when the console closes
  // first, with what has come so far. Each task is saved at most once; a failed save loses only it.
  function saveLatestTask(evenIfOpen: boolean): void {
    const latest = store.getState().latestTask;
    if (!latest || latest.id <= savedTaskId || !bridge.available()) return;
    if (!evenIfOpen && !isTaskComplete(latest)) return;
    savedTaskId = latest.id;
    saveTask(latest);
  }

  // Called before a SEND replaces the latest task: one still waiting for answers is kept apart.
  function setLatestTaskAside(): void {
    const latest = store.getState().latestTask;
    if (latest && latest.id > savedTaskId && !isTaskComplete(latest)) earlierTasks.set(latest.id, latest);
  }

  // An answer for the task `taskId`: into the latest task, or into the earlier one it belongs to.
  function landAnswer(taskId: number, key: ChannelKey, answer: TaskAnswer): void {
    const earlier = earlierTasks.get(taskId);
    if (!earlier) {
      apply((state) => recordAnswer(state, taskId, key, answer));
      saveLatestTask(false);
      return;
    }
    const next = withAnswer(earlier, key, answer);
    if (!isTaskComplete(next)) {
      earlierTasks.set(taskId, next);
      return;
    }
    earlierTasks.delete(taskId);
    saveTask(next);
  }

  async function sendTo(key: ChannelKey, task: Task, maxTokens: number, customBlocklist: number[]): Promise<void> {
    const { prompt } = task;
    const asked = store.getState().channels[key].localModels?.[0] ?? "";
    const landed = (answer: Omit<TaskAnswer, "latencyMs">): TaskAnswer => ({ ...answer, latencyMs: Math.max(0, clock.now() - task.sentAt) });
    const sendId = ++sendCount;
    stripOwner[key] = sendId;
    let live: LiveAnswer | undefined;
    if (store.getState().streamAnswers) {
      live = {
        key,
        sendId,
        text: "",
        deltas: 0,
        charged: 0,
        chargedAt: Number.NEGATIVE_INFINITY,
        killed: false,
        dropped: false,
        abort: new AbortController(),
      };
      liveAnswers.add(live);
    }
    const streaming = live && { onEvent: onStreamEvent.bind(null, live), signal: live.abort.signal };
    const plain = live ? undefined : { key, abort: new AbortController() };
    if (plain) plainCalls.add(plain);
    // A stream a later SEND to this strip cancelled lands in its own task without touching the strip,
    // which already shows the later one.
    const ownsStrip = (): boolean => !live || stripOwner[key] === sendId;
    try {
      const result = await dispatchTo(key, prompt, maxTokens, customBlocklist, streaming, plain?.abort.signal);
      const kept = keptAnswer(String(result.text ?? ""));
      const { text } = kept;
      const dropped = kept.dropped || Boolean(live?.dropped);
      const totalTokens = tokenCount(result.totalTokens);
      const charged = live?.charged ?? 0;
      if (live) cancelFrame(live);
      const figures = { ...(live ? liveFigures(live, tokenCount(result.completionTokens)) : {}), ...(dropped ? { textDropped: true } : {}) };
      const answer = landed({ model: String(result.model ?? asked), text, error: dropped ? ANSWER_DROPPED : null, blocked: false, totalTokens });
      apply((state) =>
        ownsStrip()
          ? controls.setStreamFigures(controls.completeSend(state, key, prompt, text, totalTokens - charged), key, figures)
          : controls.streamProgress(state, key, undefined, totalTokens - charged, {}),
      );
      landAnswer(task.id, key, answer);
    } catch (error) {
      const message = errorMessage(error);
      if (live) {
        // Whatever came before the end is charged, whether or not a frame showed it.
        cancelFrame(live);
        const added = receivedTokens(live) - live.charged;
        live.charged += added;
        if (added !== 0) apply((state) => controls.streamProgress(state, key, undefined, added, {}));
      }
      if (live && (live.cutAt !== undefined || live.killed) && (live.text !== "" || live.cutAt !== undefined)) {
        // Stopped on purpose: the answer is what came, and so is the spend.
        const { text, charged, cutAt, dropped } = live;
        const figures = { ...liveFigures(live, live.deltas), cutAt, ...(dropped ? { textDropped: true } : {}) };
        const answer = landed({ model: asked, text, error: dropped ? ANSWER_DROPPED : null, blocked: false, totalTokens: charged, cutAt });
        if (ownsStrip()) apply((state) => controls.setStreamFigures(controls.completeSend(state, key, prompt, text, 0), key, figures));
        landAnswer(task.id, key, answer);
        return;
      }
      const portBlocked = message.startsWith(PORT_DIRECTOR_PREFIX);
      if (portBlocked && isOpen()) fileEvent(portBlockedEvent(store.getState(), key, message));
      const blocked = portBlocked || message === SOVEREIGN_OFFLINE;
      const answer = landed({ model: asked, text: null, error: message, blocked, totalTokens: live?.charged ?? 0 });
      if (ownsStrip()) apply((state) => controls.failSend(state, key, prompt, message, portBlocked));
      landAnswer(task.id, key, answer);
    } finally {
      if (plain) plainCalls.delete(plain);
      if (live) {
        cancelFrame(live);
        liveAnswers.delete(live);
      }
    }
  }

  async function sendPrompt(text: string, targets: readonly ChannelKey[]): Promise<ShieldReport> {
    const report = shieldPrompt(text);
    if (!isOpen() || isBlankTask(text)) return report;
    const prompt = report.sanitized;
    const keys = uniqueChannels(targets);
    if (report.threatCount > 0) {
      const state = store.getState();
      for (const key of keys) fileEvent(injectionBlockedEvent(state, key, report));
    }
    const sentAt = clock.now();
    // An older stream to one of these strips is superseded: left running it would keep spending
    // while its strip shows the new task.
    stopStreams(keys);
    if (keys.length > 0) setLatestTaskAside();
    apply((state) => {
      const begun = controls.beginSend(state, keys, prompt, report.threatCount);
      return keys.length > 0 ? startTask(begun, prompt, keys, sentAt) : begun;
    });
    const task: Task = { id: store.getState().latestTask?.id ?? 0, prompt, sentAt };
    const { maxTokens } = rftLevelInfo(store.getState().rftLevel);
    const customBlocklist = readCustomBlocklist(storage);
    await Promise.all(keys.map((key) => sendTo(key, task, maxTokens, customBlocklist)));
    return report;
  }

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
    stopStreams([key]);
    apply((state) => controls.killModel(state, key));
  }

  function killAll(): void {
    if (!isOpen()) return;
    for (const key of CHANNEL_KEYS) unloadLocalModel(key);
    stopStreams(CHANNEL_KEYS);
    apply(controls.killAll);
  }

  function setRftLevel(level: number): void {
    const before = store.getState().rftLevel;
    apply((state) => controls.setRftLevel(state, level));
    if (store.getState().rftLevel === before || !isOpen()) return;
    restartTokenTicks();
    restartPulses();
  }

  function setGridConnected(connected: boolean): void {
    if (!isOpen()) return;
    writeGridConnected(storage, connected);
    const before = store.getState().gridConnected;
    apply((state) => controls.setGridConnected(state, connected));
    if (before !== connected) restartTokenTicks();
  }

  function setStreamAnswers(stream: boolean): void {
    if (!isOpen()) return;
    writeStreamAnswers(storage, stream);
    apply((state) => (state.streamAnswers === stream ? state : { ...state, streamAnswers: stream }));
  }

  // ---- identities ----
  async function generateIdentity(): Promise<void> {
    for (const key of HOSTED_CHANNELS) {
      try {
        const pair = await identity.generate();
        apply((state) => controls.setIdentity(state, key, pair.publicKey, pair.privateKey));
      } catch {
        // The channel stays unsigned; the others still get keys.
      }
    }
  }

  function close(): void {
    if (isOpen()) {
      saveLatestTask(true);
      for (const task of earlierTasks.values()) saveTask(task);
      earlierTasks.clear();
    }
    for (const live of liveAnswers) {
      cancelFrame(live);
      live.abort.abort();
    }
    for (const plain of plainCalls) plain.abort.abort();
    for (const id of intervals) clock.clearInterval(id);
    for (const id of timeouts) clock.clearTimeout(id);
    intervals.clear();
    timeouts.clear();
    store.close();
  }

  // ---- start ----
  restartTokenTicks();
  restartPulses();
  if (bridge.available()) {
    void detectionPass();
    every(DETECTION_INTERVAL_MS, () => void detectionPass());
  }
  const identityReady = new Promise<void>((settle) =>
    scheduleIdentity(() => settle(isOpen() ? generateIdentity() : undefined)),
  );

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    identityReady,
    sendPrompt,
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
    applyLocalDetection,
    detectLocalNow: detectionPass,
    savesHistory: () => readSaveHistory(storage),
    setSavesHistory: (save) => writeSaveHistory(storage, save),
    logConsoleEvent: fileEvent,
    close,
  };
}
