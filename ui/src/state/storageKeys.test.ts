// Every key the page keeps in local storage is either one the core's settings file keeps too
// (SETTINGS_KEYS, written through at every change) or a look the page alone keeps (LOOK_KEYS). A key
// written anywhere else would be lost in a crash without anyone having chosen so.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { DEVICE_STORAGE_KEYS } from "../account/device";
import { AUTH_STORAGE_KEY } from "../account/hosted";
import { SETTINGS_KEYS } from "../bridge/commands.generated";
import { LOOK_KEYS, STORAGE_KEYS } from "./settings";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..");
const known = new Set<string>([...SETTINGS_KEYS, ...Object.values(LOOK_KEYS)]);

function pageSources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" ? [] : pageSources(path);
    const isSource = /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.endsWith(".generated.ts");
    return isSource ? [path] : [];
  });
}

// Quoted texts that look like one of our storage keys: "ombrix.something" or "ombrix-something".
export function storageKeyLiterals(text: string): string[] {
  return [...text.matchAll(/["'`](ombrix[.-][a-z0-9][a-z0-9.-]*)["'`]/g)].map((match) => match[1]);
}

describe("the page's storage keys", () => {
  it("are all kept by the core or named as the page's own looks", () => {
    const named = [...Object.values(STORAGE_KEYS), ...Object.values(DEVICE_STORAGE_KEYS), AUTH_STORAGE_KEY];
    expect(named.filter((key) => !known.has(key))).toEqual([]);
  });

  it("are never spelled out in a page module apart from the looks", () => {
    const looks = new Set<string>(Object.values(LOOK_KEYS));
    const stray = pageSources(SRC).flatMap((file) =>
      storageKeyLiterals(readFileSync(file, "utf8"))
        .filter((key) => !known.has(key) || !looks.has(key) || !file.endsWith(join("state", "settings.ts")))
        .map((key) => `${relative(SRC, file)}: ${key}`),
    );
    expect(stray).toEqual([]);
  });

  it("finds a key the core does not keep, however it is quoted", () => {
    expect(storageKeyLiterals(`storage.setItem("ombrix.new-thing", x); get('ombrix-auth'); \`ombrix.a.b\`; "ombrix"`)).toEqual([
      "ombrix.new-thing",
      "ombrix-auth",
      "ombrix.a.b",
    ]);
  });
});
