// The pace of answers as they come: a streaming answer's text reaches the state at most once a frame,
// its tokens and figures at most once per FIGURES_MS (each change of them renders the counts, the spend
// and the bar; fifty a second cannot be read anyway); the fuses count every token as it comes, one per
// delta until the provider's usage replaces the estimate. Also the calls in flight, so that KILL, a
// later SEND and the console's end can stop them.
import type { DispatchStreamEvent } from "../bridge/commands.generated";
import type { ChannelKey } from "../state/channels";
import { FRAME_MS, type TimerId } from "../surroundings/deps";
import { ANSWER_MAX_CHARS, keptAnswer } from "../state/runAnswers";
import type { FuseCut } from "../state/failure";
import type { ConsoleState } from "../state/types";
import type { ConsoleContext } from "./context";
import * as controls from "./controls";
import { fuseTripsWith } from "./fuses";

// How often a streaming answer's tokens and figures reach the state (its text: every frame).
export const FIGURES_MS = 100;

// A token count from the core; anything but a non-negative whole number counts as none, so one odd
// answer cannot poison the running totals and the fuses.
export function tokenCount(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

// One answer as it streams in.
export interface LiveAnswer {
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
  // Set when the fuse stopped the stream (and which fuse), or KILL did.
  cutAt?: number;
  cutBy?: FuseCut;
  killed: boolean;
  // The text reached ANSWER_MAX_CHARS: later text is not kept (its tokens still count).
  dropped: boolean;
  abort: AbortController;
}

export interface StreamFigures {
  firstTokenMs?: number;
  tokensPerSecond?: number;
}

// One call to a channel, from SEND until its answer has landed.
export interface CallInFlight {
  // Present when the answer is asked for as a stream.
  live?: LiveAnswer;
  streaming?: { onEvent(event: DispatchStreamEvent): void; signal: AbortSignal };
  // The signal of a call that is not streamed.
  plainSignal?: AbortSignal;
  // False once a later SEND to the same strip took it over: this answer then lands without showing.
  ownsStrip(): boolean;
  // The answer has landed (or failed): nothing of this call is paced or stopped any more.
  end(): void;
}

export interface Pacing {
  open(key: ChannelKey, streamed: boolean): CallInFlight;
  // Ends the pace of `live`: nothing it holds back reaches the state afterwards.
  settle(live: LiveAnswer): void;
  receivedTokens(live: LiveAnswer): number;
  liveFigures(live: LiveAnswer, completionTokens: number): StreamFigures;
  // KILL, KILL ALL and a later SEND to the same strip: the call is cancelled and its answer is what came.
  stopStreams(keys: readonly ChannelKey[]): void;
  // The console's end: every call is cancelled and nothing more is paced.
  close(): void;
}

export function createPacing(context: ConsoleContext): Pacing {
  const { deps, store, timers, apply, isOpen } = context;
  const { clock } = deps;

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

  function liveFigures(live: LiveAnswer, completionTokens: number): StreamFigures {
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
    timers.stopTimeout(live.held);
    live.held = undefined;
    unflushed.delete(live);
    if (unflushed.size > 0 || frame === undefined) return;
    if (clock.cancelFrame) clock.cancelFrame(frame);
    else timers.stopTimeout(frame);
    frame = undefined;
  }

  // Answers the change that shows the text so far and, when they are due (or `now`), charges the tokens
  // that came since the last charge and updates the figures.
  function progressOf(live: LiveAnswer, now = false): (state: ConsoleState) => ConsoleState {
    const shown = stripOwner[live.key] === live.sendId ? live.text : undefined;
    const dueIn = live.chargedAt + FIGURES_MS - clock.now();
    if (!now && dueIn > 0) {
      live.held ??= timers.after(dueIn, () => {
        live.held = undefined;
        scheduleFlush(live);
      });
      return (state) => controls.streamProgress(state, live.key, shown, 0, undefined);
    }
    timers.stopTimeout(live.held);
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
    frame = clock.requestFrame ? clock.requestFrame(run) : timers.after(FRAME_MS, run);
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
      const cut = fuseTripsWith(store.getState(), live.key, unchargedTokens());
      if (cut) {
        live.cutAt = receivedTokens(live);
        live.cutBy = cut;
        flushLive(live);
        live.abort.abort();
        return;
      }
    }
    scheduleFlush(live);
  }

  function open(key: ChannelKey, streamed: boolean): CallInFlight {
    const sendId = ++sendCount;
    stripOwner[key] = sendId;
    let live: LiveAnswer | undefined;
    if (streamed) {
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
    const plain = live ? undefined : { key, abort: new AbortController() };
    if (plain) plainCalls.add(plain);
    return {
      live,
      streaming: live && { onEvent: onStreamEvent.bind(null, live), signal: live.abort.signal },
      plainSignal: plain?.abort.signal,
      // A stream a later SEND to this strip cancelled lands in its own task without touching the strip,
      // which already shows the later one.
      ownsStrip: () => !live || stripOwner[key] === sendId,
      end() {
        if (plain) plainCalls.delete(plain);
        if (live) {
          cancelFrame(live);
          liveAnswers.delete(live);
        }
      },
    };
  }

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

  function close(): void {
    for (const live of liveAnswers) {
      cancelFrame(live);
      live.abort.abort();
    }
    for (const plain of plainCalls) plain.abort.abort();
  }

  return { open, settle: cancelFrame, receivedTokens, liveFigures, stopStreams, close };
}
