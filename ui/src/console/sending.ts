// Sending a task: the shield, one call per target channel (streamed or whole), and each answer or
// failure landed on its strip and in the task.
import { HOSTED_MODELS } from "../bridge/commands.generated";
import { shieldPrompt, type ShieldReport } from "../shield";
import { isChannelKey, isLocalChannel, type ChannelKey } from "../state/channels";
import { failureOf, NO_LOCAL_MODEL, SOVEREIGN_OFFLINE } from "../state/failure";
import { ANSWER_DROPPED, keptAnswer, type TaskAnswer } from "../state/runAnswers";
import { readCustomBlocklist } from "../state/settings";
import type { ConsoleState, DispatchResult } from "../state/types";
import type { ConsoleContext } from "./context";
import * as controls from "./controls";
import { injectionBlockedEvent, portBlockedEvent } from "./consoleEvents";
import { isBlown } from "./fuses";
import type { Identity } from "./identities";
import type { HistoryKeeping } from "./keeping";
import { tokenCount, type CallInFlight, type Pacing } from "./pacing";
import { rftLevelInfo } from "./rft";
import { startTask, withoutAnswer } from "./latestTask";

export interface Sending {
  sendPrompt(text: string, targets: readonly ChannelKey[]): Promise<ShieldReport>;
  // The channel's last task again, to it alone, through the same guards as SEND; undefined when
  // `canRetry` refuses it.
  retryChannel(key: ChannelKey): Promise<ShieldReport | undefined>;
}

// A channel's last task can go again when the channel is neither killed, paused (by the user or by a
// fuse: a retry over the cap is refused like a SEND) nor still answering, and it has a task to repeat.
export function canRetry(state: ConsoleState, key: ChannelKey): boolean {
  const channel = state.channels[key];
  return channel.active && !channel.paused && !isBlown(channel) && !channel.awaiting && channel.lastPrompt !== undefined;
}

// Zero-width spaces, joiners and other characters that show nothing do not make a task.
export function isBlankTask(text: string): boolean {
  return text.replace(/\p{Default_Ignorable_Code_Point}/gu, "").trim() === "";
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function uniqueChannels(targets: readonly ChannelKey[]): ChannelKey[] {
  return [...new Set(targets)].filter((key) => isChannelKey(key));
}

interface Task {
  id: number;
  prompt: string;
  sentAt: number;
}

export function createSending(context: ConsoleContext, parts: { pacing: Pacing; keeping: HistoryKeeping; identity: Identity }): Sending {
  const { deps, store, apply, isOpen, fileEvent } = context;
  const { bridge, storage, clock } = deps;
  const { pacing, keeping, identity } = parts;

  // The same arguments either way; with a stream the stream commands, which report as they go.
  async function dispatchTo(key: ChannelKey, prompt: string, maxTokens: number, customBlocklist: number[], call: CallInFlight): Promise<DispatchResult> {
    const { streaming, plainSignal } = call;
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

  async function sendTo(key: ChannelKey, task: Task, maxTokens: number, customBlocklist: number[]): Promise<void> {
    const { prompt } = task;
    // The model asked for, kept with an answer that failed or was cut before the core named one.
    const asked = isLocalChannel(key) ? (store.getState().channels[key].localModels?.[0] ?? "") : HOSTED_MODELS[key];
    const landed = (answer: Omit<TaskAnswer, "latencyMs">): TaskAnswer => ({ ...answer, latencyMs: Math.max(0, clock.now() - task.sentAt) });
    const call = pacing.open(key, store.getState().streamAnswers);
    const { live, ownsStrip } = call;
    try {
      const result = await dispatchTo(key, prompt, maxTokens, customBlocklist, call);
      const kept = keptAnswer(String(result.text ?? ""));
      const { text } = kept;
      const dropped = kept.dropped || Boolean(live?.dropped);
      const totalTokens = tokenCount(result.totalTokens);
      const charged = live?.charged ?? 0;
      if (live) pacing.settle(live);
      const figures = { ...(live ? pacing.liveFigures(live, tokenCount(result.completionTokens)) : {}), ...(dropped ? { textDropped: true } : {}) };
      const answer = landed({ model: String(result.model ?? asked), text, error: dropped ? ANSWER_DROPPED : null, kind: null, totalTokens });
      apply((state) =>
        ownsStrip()
          ? controls.setStreamFigures(controls.completeSend(state, key, prompt, text, totalTokens - charged), key, figures)
          : controls.streamProgress(state, key, undefined, totalTokens - charged, {}),
      );
      keeping.landAnswer(task.id, key, answer);
    } catch (error) {
      const message = errorMessage(error);
      if (live) {
        // Whatever came before the end is charged, whether or not a frame showed it.
        pacing.settle(live);
        const added = pacing.receivedTokens(live) - live.charged;
        live.charged += added;
        if (added !== 0) apply((state) => controls.streamProgress(state, key, undefined, added, {}));
      }
      if (live && (live.cutAt !== undefined || live.killed) && (live.text !== "" || live.cutAt !== undefined)) {
        // Stopped on purpose: the answer is what came, and so is the spend.
        const { text, charged, cutAt, cutBy, dropped } = live;
        const figures = { ...pacing.liveFigures(live, live.deltas), cutAt, cutBy, ...(dropped ? { textDropped: true } : {}) };
        const answer = landed({ model: asked, text, error: dropped ? ANSWER_DROPPED : null, kind: null, totalTokens: charged, cutAt, cutBy });
        if (ownsStrip()) apply((state) => controls.setStreamFigures(controls.completeSend(state, key, prompt, text, 0), key, figures));
        keeping.landAnswer(task.id, key, answer);
        return;
      }
      const failure = failureOf(message);
      if (failure.kind === "blocked" && isOpen()) fileEvent(portBlockedEvent(store.getState(), key, message));
      const answer = landed({ model: asked, text: null, error: message, kind: failure.kind, totalTokens: live?.charged ?? 0 });
      if (ownsStrip()) apply((state) => controls.failSend(state, key, prompt, failure));
      keeping.landAnswer(task.id, key, answer);
    } finally {
      call.end();
    }
  }

  // Whether `key`'s last task is the latest task: a retry then answers in it, in place of the answer it replaces.
  function retriesLatest(state: ConsoleState, key: ChannelKey, prompt: string): boolean {
    const latest = state.latestTask;
    return latest !== undefined && latest.channels.includes(key) && latest.task === prompt;
  }

  // SEND and RETRY alike: the shield, its events, then one call per channel. A retry of the latest
  // task's channel goes into that task; anything else starts a task of its own.
  async function send(text: string, keys: readonly ChannelKey[], retry: boolean): Promise<ShieldReport> {
    const report = shieldPrompt(text);
    if (!isOpen() || isBlankTask(text)) return report;
    const prompt = report.sanitized;
    if (report.threatCount > 0) {
      const state = store.getState();
      for (const key of keys) fileEvent(injectionBlockedEvent(state, key, report));
    }
    const sentAt = clock.now();
    // An older stream to one of these strips is superseded: left running it would keep spending
    // while its strip shows the new task.
    pacing.stopStreams(keys);
    const intoLatest = retry && keys.length === 1 && retriesLatest(store.getState(), keys[0], prompt);
    if (intoLatest) keeping.reopenLatestTask();
    else if (keys.length > 0) keeping.setLatestTaskAside();
    apply((state) => {
      const begun = controls.beginSend(state, keys, prompt, report.threatCount);
      if (intoLatest) return { ...begun, latestTask: withoutAnswer(begun.latestTask!, keys[0]) };
      return keys.length > 0 ? startTask(begun, prompt, keys, sentAt) : begun;
    });
    const task: Task = { id: store.getState().latestTask?.id ?? 0, prompt, sentAt };
    const { maxTokens } = rftLevelInfo(store.getState().rftLevel);
    const customBlocklist = readCustomBlocklist(storage);
    await Promise.all(keys.map((key) => sendTo(key, task, maxTokens, customBlocklist)));
    return report;
  }

  async function retryChannel(key: ChannelKey): Promise<ShieldReport | undefined> {
    const state = store.getState();
    if (!isOpen() || !isChannelKey(key) || !canRetry(state, key)) return undefined;
    return send(state.channels[key].lastPrompt!, [key], true);
  }

  return { sendPrompt: (text, targets) => send(text, uniqueChannels(targets), false), retryChannel };
}
