import { describe, expect, it } from "vitest";
import { BRIDGE_UNAVAILABLE } from "../bridge";
import { CANCELLED } from "../bridge/commands.generated";
import { coreFailure, portDirectorRefusal, portRefusal } from "../testing/fakeCore";
import { failureKind, LEFT_BEFORE_ANSWER, NO_LOCAL_MODEL, savedFailureKind, SOVEREIGN_OFFLINE } from "./failure";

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
