import { describe, expect, it } from "vitest";
import type { InvokeCommand } from "./index";
import { durableKeys, durableStorage, restoreDurableStorage, type CoreLink, type StorageLike } from "./durableStorage";

class Storage implements StorageLike {
  readonly items = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
}

// The core's settings file as the commands see it.
function fakeCore(file: Record<string, string> | null) {
  const writes: Array<{ key: string; value?: string }> = [];
  const core: CoreLink = {
    available: () => true,
    invoke: (async (command: string, args?: { key: string; value?: string }) => {
      if (command === "read_settings") return { values: file ?? {}, stored: file !== null, notice: null };
      if (command === "write_setting") return void writes.push(args!);
      throw new Error(`unexpected ${command}`);
    }) as InvokeCommand,
  };
  return { core, writes };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("durable storage", () => {
  it("writes every change of a kept key through to the core, and only those", async () => {
    const { core, writes } = fakeCore({});
    const storage = durableStorage(new Storage(), durableKeys(false), core);
    storage.setItem("ombrix.custom-blocklist-ports", "[25]");
    storage.setItem("ombrix.unrelated", "x");
    storage.removeItem("ombrix-auth");
    await flush();
    expect(writes).toEqual([{ key: "ombrix.custom-blocklist-ports", value: "[25]" }, { key: "ombrix-auth" }]);
  });

  it("never copies a hosted service's session", () => {
    expect(durableKeys(true)).not.toContain("ombrix-auth");
    expect(durableKeys(false)).toContain("ombrix-auth");
  });

  it("puts the core's copy back where local storage differs, removals included", async () => {
    const { core, writes } = fakeCore({ "ombrix.custom-blocklist-ports": "[25,1234]", "ombrix.grid-connected": "false" });
    const local = new Storage({ "ombrix.custom-blocklist-ports": "[25]", "ombrix-auth": "{}", "ombrix.other": "kept" });
    await restoreDurableStorage(local, durableKeys(false), core);
    expect(Object.fromEntries(local.items)).toEqual({
      "ombrix.custom-blocklist-ports": "[25,1234]",
      "ombrix.grid-connected": "false",
      "ombrix.other": "kept",
    });
    expect(writes).toEqual([]);
  });

  it("without a file, sends what local storage holds to the core and changes nothing", async () => {
    const { core, writes } = fakeCore(null);
    const local = new Storage({ "ombrix.siem-webhook-url": "https://siem.example/", "ombrix.other": "x" });
    await restoreDurableStorage(local, durableKeys(true), core);
    await flush();
    expect(writes).toEqual([{ key: "ombrix.siem-webhook-url", value: "https://siem.example/" }]);
    expect(local.getItem("ombrix.siem-webhook-url")).toBe("https://siem.example/");
  });

  it("leaves local storage alone when the core cannot be asked", async () => {
    const local = new Storage({ "ombrix.grid-connected": "false" });
    const failing: CoreLink = { available: () => true, invoke: (async () => Promise.reject(new Error("down"))) as InvokeCommand };
    expect(await restoreDurableStorage(local, durableKeys(false), failing)).toBeNull();
    expect(local.getItem("ombrix.grid-connected")).toBe("false");
  });
});
