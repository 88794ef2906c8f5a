// Push-to-talk through the core: recording starts on press, and stopping it returns the transcript.
import { nativeBridge, type CommandBridge } from "./deps";

export interface Talkback {
  start(): Promise<void>;
  stop(): Promise<string>;
}

export function coreTalkback(bridge: CommandBridge = nativeBridge): Talkback {
  return {
    start: async () => {
      await bridge.invoke("talkback_start");
    },
    stop: async () => {
      const transcript = await bridge.invoke("talkback_stop");
      return typeof transcript === "string" ? transcript : "";
    },
  };
}
