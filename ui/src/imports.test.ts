// No module of the page reaches itself through its imports: folders depend on one another in one
// direction only, so each can be read, moved and tested on its own.
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SRC = dirname(fileURLToPath(import.meta.url));
const EXTENSIONS = [".ts", ".tsx", "/index.ts", "/index.tsx"];

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

// Relative specifiers of static imports and re-exports (type-only ones included) and of import().
export function importedSpecifiers(text: string): string[] {
  const found: string[] = [];
  const patterns = [
    /^\s*(?:import|export)\b[^;]*?\bfrom\s*["']([^"']+)["']/gms,
    /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g,
    /^\s*import\s*["']([^"']+)["']/gm,
  ];
  for (const pattern of patterns) {
    for (const match of text.matchAll(pattern)) found.push(match[1]);
  }
  return found.filter((specifier) => specifier.startsWith("."));
}

function resolveImport(from: string, specifier: string, known: Set<string>): string | undefined {
  const base = resolve(dirname(from), specifier);
  if (known.has(base)) return base;
  return EXTENSIONS.map((extension) => base + extension).find((candidate) => known.has(candidate));
}

// Every circle as the list of files along it, each circle reported once from its first file met.
export function importCircles(graph: Map<string, string[]>): string[][] {
  const circles: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (file: string): void => {
    state.set(file, "open");
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === "open") circles.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return circles;
}

describe("the page's imports", () => {
  it("finds static, type-only, re-exported and dynamic imports, and a circle through them", () => {
    const text = [
      'import { a } from "./a";',
      'import type {\n  B,\n} from "../b";',
      'export { c } from "./c";',
      'const d = () => import("./d");',
      'import "./e.css";',
      'import React from "react";',
    ].join("\n");
    expect(importedSpecifiers(text).sort()).toEqual(["../b", "./a", "./c", "./d", "./e.css"]);
    const graph = new Map([
      ["x", ["y"]],
      ["y", ["z"]],
      ["z", ["x"]],
      ["w", ["x"]],
    ]);
    expect(importCircles(graph)).toEqual([["x", "y", "z", "x"]]);
    expect(importCircles(new Map([["x", ["y"]], ["y", []], ["w", ["x", "y"]]]))).toEqual([]);
  });

  const files = sourceFiles(SRC);
  const known = new Set(files);
  const fileGraph = new Map<string, string[]>();
  for (const file of files) {
    const targets = importedSpecifiers(readFileSync(file, "utf8"))
      .map((specifier) => resolveImport(file, specifier, known))
      .filter((target): target is string => target !== undefined);
    fileGraph.set(relative(SRC, file), targets.map((target) => relative(SRC, target)));
  }

  it("form no circle between the files of ui/src", () => {
    expect(importCircles(fileGraph).map((circle) => circle.join(" -> "))).toEqual([]);
  });

  // Tests and their support come last: a test may use any folder, and no folder uses a test.
  it("form no circle between its folders, tests aside", () => {
    const folderGraph = new Map<string, string[]>();
    for (const [file, targets] of fileGraph) {
      if (/\.test\.tsx?$/.test(file) || file.startsWith("testing/")) continue;
      const folder = dirname(file);
      const edges = folderGraph.get(folder) ?? [];
      for (const target of targets) if (dirname(target) !== folder && !edges.includes(dirname(target))) edges.push(dirname(target));
      folderGraph.set(folder, edges);
    }
    expect(importCircles(folderGraph).map((circle) => circle.join(" -> "))).toEqual([]);
  });
});
