import { describe, expect, it } from "vitest";
import { SETTINGS_KEY, type GlobalHotkeyStatus } from "../bridge/commands.generated";
import type { CommandBridge } from "../surroundings/deps";
import { MemoryStorage } from "../testing/memoryStorage";
import { chooseGlobalHotkey, leavesRecording, pressedHotkey, type KeyPress } from "./globalHotkey";

const press = (code: string, held: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...held,
});

describe("pressedHotkey", () => {
  it.each([
    [press("Space", { ctrlKey: true, altKey: true }), "Ctrl+Alt+Space"],
    [press("KeyK", { metaKey: true, shiftKey: true }), "Shift+Super+KeyK"],
    [press("F5", { altKey: true }), "Alt+F5"],
    // A bare key is still named: the core answers why it cannot be a global hotkey.
    [press("KeyA"), "KeyA"],
    // Modifiers alone name nothing yet.
    [press("ControlLeft", { ctrlKey: true }), null],
    [press("AltRight", { altKey: true, ctrlKey: true }), null],
    [press("MetaLeft", { metaKey: true }), null],
    [press("ShiftLeft", { shiftKey: true }), null],
    [press(""), null],
  ])("%o is %s", (pressed, name) => {
    expect(pressedHotkey(pressed)).toBe(name);
  });

  it("leaves plain Tab and Escape to move on and give up, but records them with a modifier", () => {
    expect(leavesRecording(press("Tab"))).toBe(true);
    expect(leavesRecording(press("Tab", { shiftKey: true }))).toBe(true);
    expect(leavesRecording(press("Escape"))).toBe(true);
    expect(leavesRecording(press("Escape", { ctrlKey: true }))).toBe(false);
    expect(leavesRecording(press("Tab", { altKey: true }))).toBe(false);
  });
});

describe("chooseGlobalHotkey", () => {
  const taken: GlobalHotkeyStatus = {
    key: "Ctrl+Alt+K",
    active: false,
    conflict: true,
    available: true,
    message: "Ctrl+Alt+K is taken by another program. Choose another key, or free it there.",
  };

  function bridgeAnswering(answer: () => unknown): CommandBridge & { calls: unknown[] } {
    const calls: unknown[] = [];
    return {
      calls,
      available: () => true,
      invoke: (async (command: string, args: unknown) => {
        calls.push([command, args]);
        return answer();
      }) as CommandBridge["invoke"],
    };
  }

  it("keeps the canonical name the shell answers, also for a key another program holds", async () => {
    const bridge = bridgeAnswering(() => taken);
    const storage = new MemoryStorage();
    expect(await chooseGlobalHotkey(bridge, storage, "Ctrl+Alt+KeyK")).toEqual({ status: taken });
    expect(bridge.calls).toEqual([["toolbar_set_global_hotkey", { key: "Ctrl+Alt+KeyK" }]]);
    expect(storage.getItem(SETTINGS_KEY.globalHotkey)).toBe("Ctrl+Alt+K");
  });

  it("changes nothing for a name that is no key and answers the core's sentence", async () => {
    const bridge = bridgeAnswering(() => {
      throw new Error('Unknown key "Numpad1" in the hotkey "Ctrl+Numpad1"');
    });
    const storage = new MemoryStorage({ [SETTINGS_KEY.globalHotkey]: "Ctrl+Alt+Space" });
    expect(await chooseGlobalHotkey(bridge, storage, "Ctrl+Numpad1")).toEqual({ error: 'Unknown key "Numpad1" in the hotkey "Ctrl+Numpad1"' });
    expect(storage.getItem(SETTINGS_KEY.globalHotkey)).toBe("Ctrl+Alt+Space");
  });

  it("still answers the status when the storage refuses the write", async () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    expect(await chooseGlobalHotkey(bridgeAnswering(() => taken), storage, "Ctrl+Alt+K")).toEqual({ status: taken });
  });
});
