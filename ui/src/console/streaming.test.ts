import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CANCELLED, type HistoryRunInput } from "../bridge/commands.generated";
import { cutMark } from "../state/budget";
import { ANSWER_DROPPED, ANSWER_MAX_CHARS, keptAnswer } from "../state/runAnswers";
import { STORAGE_KEYS } from "../state/settings";
import { coreFailure, deferred, FakeCore, type Deferred, type StreamCall } from "../testing/fakeCore";
import { ManualClock } from "../testing/manualClock";
import { MemoryStorage } from "../testing/memoryStorage";
import { createConsole, type Console } from "./console";
import { latestRun } from "./latestRun";

const FRAME = 16;

let core: FakeCore;
let clock: ManualClock;
let storage: MemoryStorage;
let consoles: Console[];
// Each stream call as the page made it, with the answer the test settles.
let streams: { call: StreamCall; answer: Deferred<unknown> }[];

beforeEach(() => {
  core = new FakeCore().install();
  clock = new ManualClock();
  storage = new MemoryStorage();
  consoles = [];
  streams = [];
  const held = (call: StreamCall) => {
    const answer = deferred<unknown>();
    streams.push({ call, answer });
    return answer.promise;
  };
  core.onStream("dispatch_agent_stream", held).onStream("dispatch_local_stream", held);
});

afterEach(() => {
  for (const console of consoles) console.close();
  core.uninstall();
});

async function open(): Promise<Console> {
  core.localServers.set(11434, ["llama3"]);
  const console = createConsole({ clock, storage, random: () => 0.5, randomUUID: () => "session" });
  consoles.push(console);
  await vi.waitFor(() => expect(console.getState().channels.ollama.active).toBe(true));
  await console.identityReady;
  return console;
}

const delta = (text: string) => ({ type: "delta", text });
const result = (channel: string, text: string, completionTokens: number) => ({
  channel,
  model: `${channel}-model`,
  promptTokens: 4,
  completionTokens,
  totalTokens: 4 + completionTokens,
  text,
});
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("an answer streaming in", () => {
  it("shows the text so far at most once a frame, charges tokens as they come and keeps the final result", async () => {
    const console = await open();
    const sending = console.sendPrompt("count", ["grok"]);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    const { call, answer } = streams[0];
    const seen: (string | undefined)[] = [];
    console.subscribe((state) => seen.push(state.channels.grok.lastResponse));

    call.emit({ type: "firstToken", ms: 412 });
    call.emit(delta("one "));
    call.emit(delta("two "));
    expect(seen).toEqual([]);
    clock.advance(FRAME);
    expect(seen).toEqual(["one two "]);
    expect(console.getState().channels.grok).toMatchObject({ awaiting: true, tokens: 2, firstTokenMs: 412 });
    expect(latestRun(console.getState())?.answers[0]).toMatchObject({ state: "waiting", text: "one two " });

    clock.advance(500);
    call.emit(delta("three"));
    call.emit({ type: "usage", promptTokens: 4, completionTokens: 10, totalTokens: 14 });
    clock.advance(FRAME);
    expect(seen).toEqual(["one two ", "one two three"]);
    // The provider's count replaces the estimate.
    expect(console.getState().channels.grok.tokens).toBe(14);

    clock.advance(468);
    answer.resolve(result("grok", "one two three", 10));
    await sending;
    expect(console.getState().channels.grok).toMatchObject({
      awaiting: false,
      lastResponse: "one two three",
      tokens: 14,
      firstTokenMs: 412,
      tokensPerSecond: 10,
    });
    expect(latestRun(console.getState())?.answers[0]).toMatchObject({ state: "answered", text: "one two three", totalTokens: 14 });
    // No frame left waiting to write stale text.
    clock.advance(FRAME);
    expect(console.getState().channels.grok.lastResponse).toBe("one two three");
  });

  it("writes every stream's news of one frame in a single change of the state", async () => {
    const console = await open();
    const sending = console.sendPrompt("x", ["grok", "claude", "ollama"]);
    await vi.waitFor(() => expect(streams).toHaveLength(3));
    const changes: [string | undefined, string | undefined, string | undefined][] = [];
    console.subscribe(({ channels }) => changes.push([channels.grok.lastResponse, channels.claude.lastResponse, channels.ollama.lastResponse]));
    for (const [at, { call }] of streams.entries()) {
      call.emit(delta(`a${at} `));
      call.emit(delta(`b${at}`));
    }
    clock.advance(FRAME);
    const byChannel = Object.fromEntries(streams.map(({ call }, at) => [call.args.channel, `a${at} b${at}`]));
    expect(changes).toEqual([[byChannel.grok, byChannel.claude, byChannel.ollama]]);
    streams.forEach(({ call, answer }) => answer.resolve(result(String(call.args.channel), "whole", 1)));
    await sending;
  });

  it("keeps the tokens received when the stream breaks, and shows the error", async () => {
    const console = await open();
    const sending = console.sendPrompt("x", ["ollama"]);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    streams[0].call.emit(delta("half an "));
    streams[0].call.emit(delta("answer"));
    const incomplete = coreFailure("incomplete");
    streams[0].answer.reject(new Error(incomplete));
    await sending;
    expect(console.getState().channels.ollama).toMatchObject({
      tokens: 2,
      awaiting: false,
      lastResponse: undefined,
      failure: { kind: "incomplete", message: incomplete },
    });
  });

  it("goes back to the whole-answer commands when the switch is off, and remembers it", async () => {
    const console = await open();
    console.setStreamAnswers(false);
    expect(storage.getItem(STORAGE_KEYS.streamAnswers)).toBe("false");
    await console.sendPrompt("x", ["grok", "ollama"]);
    expect(core.dispatchCalls().map((call) => call.command).sort()).toEqual(["dispatch_agent_request", "dispatch_local_request"]);
    expect(console.getState().channels.grok).toMatchObject({ lastResponse: "grok answers: x", firstTokenMs: undefined });
  });
});

describe("stopping a stream", () => {
  it.each([
    ["KILL on the strip", (console: Console) => console.killModel("grok"), 1],
    ["KILL ALL", (console: Console) => console.killAll(), 2],
  ])("%s cancels the strip's call and keeps what came", async (_name, kill, cancelled) => {
    const console = await open();
    const sending = console.sendPrompt("x", ["grok", "claude"]);
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    const grokStream = streams.find((stream) => stream.call.args.channel === "grok")!;
    grokStream.call.emit(delta("partial"));
    kill(console);
    await vi.waitFor(() => expect(console.getState().channels.grok.awaiting).toBe(false));
    expect(core.cancelledCalls).toHaveLength(cancelled);
    expect(console.getState().channels.grok).toMatchObject({ active: false, lastResponse: "partial", tokens: 1 });
    expect(latestRun(console.getState())?.answers[0]).toMatchObject({ channel: "grok", state: "killed", text: "partial" });
    // A stream that was not killed runs on to its end.
    streams.find((stream) => stream.call.args.channel === "claude")!.answer.resolve(result("claude", "whole", 3));
    await sending;
  });
});

describe("a second SEND to a strip whose stream still runs", () => {
  it.each([
    ["after some text", ["old ", "part"], { text: "old part", error: null, totalTokens: 2 }],
    ["before any text", [], { text: null, error: CANCELLED, kind: "cancelled", totalTokens: 0 }],
  ])("cancels the older stream %s, keeps the strip on the new task and saves the older run", async (_name, oldDeltas, savedGrok) => {
    const console = await open();
    const first = console.sendPrompt("first", ["grok", "claude"]);
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    const [oldGrok, claude] = ["grok", "claude"].map((channel) => streams.find((stream) => stream.call.args.channel === channel)!);
    let oldCancelled = false;
    void oldGrok.call.cancelled.then(() => (oldCancelled = true));
    claude.call.emit(delta("still "));
    for (const text of oldDeltas) oldGrok.call.emit(delta(text));
    clock.advance(FRAME);

    const second = console.sendPrompt("second", ["grok"]);
    await vi.waitFor(() => expect(streams).toHaveLength(3));
    expect(oldCancelled).toBe(true);
    const newGrok = streams[2];
    newGrok.call.emit(delta("new "));
    // Whatever the cancelled call still says reaches nothing.
    oldGrok.call.emit(delta("late"));
    await flush();
    clock.advance(FRAME);
    expect(console.getState().channels.grok).toMatchObject({ awaiting: true, lastPrompt: "second", lastResponse: "new " });

    newGrok.answer.resolve(result("grok", "new whole", 2));
    await second;
    // The older task is saved once its other channel is done, with the cancelled part as KILL keeps it.
    expect(core.callsOf("history_save_run")).toHaveLength(1);
    claude.answer.resolve(result("claude", "still going", 2));
    await first;
    await flush();

    const saved = (core.callsOf("history_save_run") as { run: HistoryRunInput }[]).map(({ run }) => run);
    expect(saved.map((run) => run.task)).toEqual(["second", "first"]);
    expect(saved[1].answers).toEqual([
      expect.objectContaining({ channel: "grok", ...savedGrok }),
      expect.objectContaining({ channel: "claude", text: "still going", error: null, totalTokens: 6 }),
    ]);
    expect(saved[0].answers).toEqual([expect.objectContaining({ channel: "grok", text: "new whole", totalTokens: 6 })]);
    // The strip still shows the new answer; the tokens of both runs are charged once each.
    expect(console.getState().channels.grok).toMatchObject({ awaiting: false, lastResponse: "new whole", tokens: savedGrok.totalTokens + 6 });
    expect(console.getState().channels.grok.history.map((turn) => turn.prompt)).toEqual(["second"]);
  });
});

describe("a fuse cutting a stream", () => {
  it.each([
    // ollama's cap is in thousands of tokens: 0.003 is 3 tokens.
    ["its channel's cap", "ollama" as const, (console: Console) => console.setAgentCap("ollama", 0.003), "stopLossBlown", "Cut by CH_04's cap (3 tokens)"],
    // grok's tokens cost 0.000002 $ each: the third crosses a 0.0000059 $ global cap.
    ["the global cap", "grok" as const, (console: Console) => console.setStopLossCap(0.0000059), "globalBlown", "Cut by the global cap ($0.00)"],
  ])("stops at %s, charges what came and saves the partial text marked by the fuse that cut it", async (_name, key, arm, mark, cut) => {
    const console = await open();
    arm(console);
    const sending = console.sendPrompt("write a novel", [key]);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    const { call } = streams[0];
    for (const word of ["It ", "was ", "a ", "dark "]) call.emit(delta(word));
    await sending;
    await flush();

    expect(core.cancelledCalls).toHaveLength(1);
    const channel = console.getState().channels[key];
    expect(channel).toMatchObject({ [mark]: true, paused: true, awaiting: false, tokens: 3, lastResponse: "It was a ", cutAt: 3 });
    expect(latestRun(console.getState())?.answers[0]).toMatchObject({
      state: "fuse-tripped",
      text: "It was a ",
      error: cut,
      totalTokens: 3,
    });
    const [saved] = core.callsOf("history_save_run") as { run: HistoryRunInput }[];
    expect(saved.run.answers[0]).toMatchObject({ text: "It was a ", error: cut, totalTokens: 3 });
  });

  it("counts at the global cap what every stream received, also the tokens not yet shown", async () => {
    const console = await open();
    // grok's tokens cost 0.000002 $, claude's 0.000003 $: grok 3 and claude 2 cost 0.000012 $.
    console.setStopLossCap(0.0000115);
    const sending = console.sendPrompt("race", ["grok", "claude"]);
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    const call = (channel: string) => streams.find((stream) => stream.call.args.channel === channel)!.call;
    call("grok").emit(delta("a "));
    call("claude").emit(delta("b "));
    clock.advance(FRAME);
    expect(console.getState().channels.grok.tokens + console.getState().channels.claude.tokens).toBe(2);

    // Within the time the counts are held: grok's two more tokens are not in the state yet.
    call("grok").emit(delta("c "));
    call("grok").emit(delta("d "));
    clock.advance(FRAME);
    expect(console.getState().channels.grok).toMatchObject({ lastResponse: "a c d ", tokens: 1 });
    call("claude").emit(delta("e "));
    await vi.waitFor(() => expect(core.cancelledCalls).toHaveLength(1));
    streams.find((stream) => stream.call.args.channel === "grok")!.answer.resolve(result("grok", "a c d ", 3));
    await sending;
    expect(console.getState().channels.claude).toMatchObject({ cutAt: 2, tokens: 2, lastResponse: "b e " });
    expect(console.getState().channels.grok.tokens).toBe(4 + 3);
  });

  // Caps as the strips show them elsewhere: thousands of tokens for a local channel, dollars otherwise.
  it.each([
    [{ fuse: "channel", channel: "ollama", cap: 1 } as const, "Cut by CH_04's cap (1.0k tokens)"],
    [{ fuse: "channel", channel: "vllm", cap: 0.5 } as const, "Cut by CH_06's cap (500 tokens)"],
    [{ fuse: "channel", channel: "lmstudio", cap: 12.5 } as const, "Cut by CH_05's cap (12.5k tokens)"],
    [{ fuse: "channel", channel: "grok", cap: 2 } as const, "Cut by CH_01's cap ($2.00)"],
    [{ fuse: "global", cap: 50 } as const, "Cut by the global cap ($50.00)"],
  ])("words the cut %o as %s", (cut, text) => {
    expect(cutMark(cut)).toBe(text);
  });
});

describe("an answer longer than the page keeps", () => {
  const piece = "x".repeat(1024 * 1024);

  it("keeps its first ANSWER_MAX_CHARS while it streams, counts every token, and says the rest was dropped", async () => {
    const console = await open();
    const sending = console.sendPrompt("endless", ["ollama"]);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    const { call, answer } = streams[0];
    for (let at = 0; at < 6; at++) call.emit(delta(piece));
    clock.advance(FRAME);
    expect(console.getState().channels.ollama.lastResponse).toHaveLength(ANSWER_MAX_CHARS);
    expect(console.getState().channels.ollama.tokens).toBe(6);

    // The core's last word holds the whole text again; the page keeps the same part of it.
    answer.resolve(result("ollama", piece.repeat(6), 6));
    await sending;
    await flush();
    expect(console.getState().channels.ollama).toMatchObject({ awaiting: false, textDropped: true });
    expect(console.getState().channels.ollama.lastResponse).toHaveLength(ANSWER_MAX_CHARS);
    const [shown] = latestRun(console.getState())!.answers;
    expect(shown).toMatchObject({ state: "answered", error: ANSWER_DROPPED });
    const [saved] = core.callsOf("history_save_run") as { run: HistoryRunInput }[];
    expect(saved.run.answers[0]).toMatchObject({ error: ANSWER_DROPPED });
    expect(saved.run.answers[0].text).toHaveLength(ANSWER_MAX_CHARS);
  });

  it("keeps the same part of a whole answer that comes at once", async () => {
    const console = await open();
    console.setStreamAnswers(false);
    core.on("dispatch_agent_request", () => result("grok", piece.repeat(5), 5));
    await console.sendPrompt("all at once", ["grok"]);
    expect(console.getState().channels.grok).toMatchObject({ textDropped: true });
    expect(console.getState().channels.grok.lastResponse).toHaveLength(ANSWER_MAX_CHARS);
  });

  it.each([
    ["within the limit", "a".repeat(ANSWER_MAX_CHARS), ANSWER_MAX_CHARS, false],
    ["one past it", "a".repeat(ANSWER_MAX_CHARS + 1), ANSWER_MAX_CHARS, true],
    ["a character straddling it", `${"a".repeat(ANSWER_MAX_CHARS - 1)}😀`, ANSWER_MAX_CHARS - 1, true],
  ])("cuts a text %s", (_name, text, length, dropped) => {
    const kept = keptAnswer(text);
    expect([kept.text.length, kept.dropped]).toEqual([length, dropped]);
  });
});
