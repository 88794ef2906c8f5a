import { describe, expect, it } from "vitest";
import { BRIDGE_UNAVAILABLE } from "../bridge";
import { CANCELLED } from "../bridge/commands.generated";
import { coreFailure, portDirectorRefusal, portRefusal } from "../testing/fakeCore";
import type { ChannelKey } from "./channels";
import { failureKind, failureOf, LEFT_BEFORE_ANSWER, nextStep, NO_LOCAL_MODEL, savedFailureKind, SOVEREIGN_OFFLINE } from "./failure";

describe("failureKind", () => {
  it.each([
    ["a refusal of the first hop", portDirectorRefusal(8080, [8080])!, "blocked"],
    ["a refusal of a redirect", coreFailure("blocked", portRefusal(22)!, 1), "blocked"],
    ["a missing key", coreFailure("noKey", "anthropic"), "noKey"],
    ["a hosted transport failure", coreFailure("unreachable", "Couldn't connect to server"), "unreachable"],
    ["a local runtime that is not there", coreFailure("unreachable", "11434: Connection refused", 1), "unreachable"],
    ["a provider's status", coreFailure("providerError", "429"), "providerError"],
    ["a bad local body", coreFailure("badResponse", "stream event larger than 1 MiB", 1), "badResponse"],
    ["a cancel", CANCELLED, "cancelled"],
    ["a stream cut short", coreFailure("incomplete"), "incomplete"],
    ["Sovereign mode", SOVEREIGN_OFFLINE, "offline"],
    ["a local channel without a model", NO_LOCAL_MODEL, "noLocalModel"],
    ["a task the console closed on", LEFT_BEFORE_ANSWER, "unanswered"],
    ["no desktop shell", BRIDGE_UNAVAILABLE, "other"],
    // A whole sentence is matched whole: more words after it are another sentence.
    ["words after a whole sentence", `${CANCELLED} by the user`, "other"],
    ["a lead-in in the middle", `Note: ${coreFailure("noKey", "grok")}`, "other"],
    ["nothing", "", "other"],
  ])("reads %s as %s", (_name, message, kind) => {
    expect(failureKind(message)).toBe(kind);
  });
});

describe("savedFailureKind", () => {
  it.each([
    ["the kind it was saved with", { kind: "noKey", error: "anything" }, "noKey"],
    ["a kind this page does not know", { kind: "fromTheFuture", error: "x" }, "other"],
    ["an older answer's error text", { error: SOVEREIGN_OFFLINE }, "offline"],
    ["an answer without an error", { kind: null, error: null }, undefined],
  ])("is %s", (_name, answer, kind) => {
    expect(savedFailureKind(answer)).toBe(kind);
  });
});

describe("nextStep", () => {
  // [case, channel, the core's (or the page's) sentence, the step's text, its button]
  it.each<[string, ChannelKey, string, string | undefined, string | undefined]>([
    ["no key", "claude", coreFailure("noKey", "anthropic"), "Add a key for this model on the profile page.", "apiKeys"],
    ["401", "grok", coreFailure("providerError", "401"), "The provider refused the key: check it, or replace it.", "apiKeys"],
    ["403", "dream", coreFailure("providerError", "403"), "The provider refused the key: check it, or replace it.", "apiKeys"],
    ["429", "grok", coreFailure("providerError", "429"), "The provider is limiting requests: wait a moment, then RETRY.", "retry"],
    ["500", "claude", coreFailure("providerError", "500"), "The provider failed on its side: RETRY.", "retry"],
    ["503", "claude", coreFailure("providerError", "503"), "The provider failed on its side: RETRY.", "retry"],
    // A status that names no step of ours: the message alone says it.
    ["404", "grok", coreFailure("providerError", "404"), undefined, undefined],
    ["a local 500", "ollama", coreFailure("providerError", "500", 1), "The runtime failed on its side: RETRY.", "retry"],
    ["a local 429", "vllm", coreFailure("providerError", "429", 1), "The runtime is limiting requests: wait a moment, then RETRY.", "retry"],
    // A runtime has no key to check.
    ["a local 401", "ollama", coreFailure("providerError", "401", 1), undefined, undefined],
    ["a runtime down", "ollama", coreFailure("unreachable", "11434: Connection refused", 1), "Start Ollama on port 11434, or DETECT LOCAL RUNTIMES.", "detect"],
    ["a runtime down on its own port", "lmstudio", coreFailure("unreachable", "1240: Connection refused", 1), "Start LM Studio on port 1240, or DETECT LOCAL RUNTIMES.", "detect"],
    ["a provider out of reach", "grok", coreFailure("unreachable", "Could not resolve host"), "The provider could not be reached: check the connection, then RETRY.", "retry"],
    ["a standard blocked port", "grok", portDirectorRefusal(22)!, "The Port Director blocks port 22: see the blocklist.", "blocklist"],
    ["a port on the user's list", "vllm", portDirectorRefusal(8000, [8000])!, "Port 8000 is on your blocklist: remove it there to let this channel through.", "blocklist"],
    ["a refused redirect", "claude", coreFailure("blocked", portRefusal(4444)!, 1), "The Port Director blocks port 4444: see the blocklist.", "blocklist"],
    ["a refused scheme", "grok", coreFailure("blocked", "Scheme ftp is not allowed"), "The Port Director refused this address: see the blocklist.", "blocklist"],
    ["a bad body", "dream", coreFailure("badResponse", "not JSON"), "The answer could not be read: RETRY.", "retry"],
    ["a stream cut short", "grok", coreFailure("incomplete"), "The answer stopped before its end: RETRY.", "retry"],
    ["Sovereign mode", "grok", SOVEREIGN_OFFLINE, "Switch the grid to CONNECTED to reach cloud channels.", undefined],
    ["no local model", "vllm", NO_LOCAL_MODEL, "Start a local runtime, then DETECT LOCAL RUNTIMES.", "detect"],
    ["a cancel", "grok", CANCELLED, undefined, undefined],
    ["a sentence nobody knows", "grok", "Something else", undefined, undefined],
  ])("after %s: %s", (_name, channel, message, text, action) => {
    const step = nextStep(failureOf(message), { channel });
    expect(step?.text).toBe(text);
    expect(step?.action).toBe(action);
  });

  it("names the channel's port when the message does not", () => {
    expect(nextStep({ kind: "unreachable", message: "Request failed: timed out" }, { channel: "ollama", port: 11500 })?.text).toBe(
      "Start Ollama on port 11500, or DETECT LOCAL RUNTIMES.",
    );
  });
});
