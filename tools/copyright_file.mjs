#!/usr/bin/env node
// Writes the package's machine-readable copyright file: the template with the JavaScript libraries the
// console page compiles in put in place of @OMBRIX_PAGE_LIBRARIES@. Those are the packages the page's
// modules import and everything they depend on, as the lock file pins them; each gets its licence
// from the lock file and its copyright lines from its own licence file. A licence the template has no
// text for stops the build, so a new library cannot ship without its terms.
// Usage: node tools/copyright_file.mjs <template> <ui folder> <output> <maintainer>
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";

const [template, uiDir, output, maintainer] = process.argv.slice(2);
const LICENCE_NAMES = { MIT: "Expat", ISC: "ISC", "0BSD": "0BSD", "Apache-2.0": "Apache-2.0", "BSD-3-Clause": "BSD-3-clause" };

// The page's modules as the bundler reaches them, from the entry script of index.html along relative
// imports; the packages they import are what the bundle can hold.
function importedPackages() {
  const entry = /<script[^>]*\bsrc="\/?([^"]+)"/.exec(readFileSync(join(uiDir, "index.html"), "utf8"))[1];
  const names = new Set();
  const seen = new Set();
  const queue = [join(uiDir, entry)];
  while (queue.length > 0) {
    const file = queue.shift();
    if (seen.has(file)) continue;
    seen.add(file);
    const text = readFileSync(file, "utf8");
    const specifiers = [
      // Type-only imports are erased by the build: nothing of theirs ships.
      ...text.matchAll(/^\s*(?:import|export)\b(?!\s+type\b)[^;]*?\bfrom\s*["']([^"']+)["']/gm),
      ...text.matchAll(/^\s*import\s*["']([^"']+)["']/gm),
      ...text.matchAll(/\bimport\(\s*["']([^"']+)["']\s*\)/g),
    ].map((match) => match[1]);
    for (const specifier of specifiers) {
      if (specifier.startsWith(".")) {
        const base = join(dirname(file), specifier);
        const found = ["", ".ts", ".tsx", ".js", "/index.ts", "/index.tsx"].map((end) => base + end).find((path) => existsSync(path) && statSync(path).isFile());
        if (!found) throw new Error(`${relative(uiDir, file)} imports ${specifier}, which is not there`);
        if (/\.(ts|tsx|js|mjs)$/.test(found)) queue.push(found);
        continue;
      }
      if (specifier.startsWith("/") || specifier.startsWith("node:")) continue;
      const parts = specifier.split("/");
      names.add(specifier.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0]);
    }
  }
  return names;
}

const lock = JSON.parse(readFileSync(join(uiDir, "package-lock.json"), "utf8")).packages;
const wanted = new Map();
const queue = [...importedPackages()];
while (queue.length > 0) {
  const name = queue.shift();
  const key = `node_modules/${name}`;
  if (wanted.has(key)) continue;
  const entry = lock[key];
  if (!entry) throw new Error(`the page imports ${name}, which the lock file does not pin`);
  wanted.set(key, { name, ...entry });
  queue.push(...Object.keys(entry.dependencies ?? {}));
}

function copyrightLines(dir, name, entry) {
  const file = readdirSync(dir).find((candidate) => /^licen[cs]e(\.md|\.txt)?$/i.test(candidate));
  const lines = file
    ? readFileSync(join(dir, file), "utf8").split("\n").map((line) => line.trim()).filter((line) => /^(\(c\)|copyright\b)/i.test(line) && !/notice/i.test(line))
    : [];
  const author = typeof entry.author === "string" ? entry.author : entry.author?.name;
  return lines.length > 0 ? lines.map((line) => line.replace(/^copyright\s*(\(c\)|©)?\s*/i, "")) : [`the authors of ${name}${author ? ` (${author})` : ""}`];
}

const paragraphs = [...wanted.entries()]
  .sort(([a], [b]) => a.localeCompare(b))
  .map(([key, entry]) => {
    const licence = LICENCE_NAMES[entry.license];
    if (!licence) throw new Error(`${entry.name} is under ${entry.license}, which the copyright template has no text for`);
    const dir = join(uiDir, key);
    const packageJson = existsSync(join(dir, "package.json")) ? JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) : {};
    const copyright = copyrightLines(dir, entry.name, packageJson);
    return [
      `Files: ${relative(join(uiDir, ".."), dir)}/*`,
      `Copyright: ${copyright[0]}`,
      ...copyright.slice(1).map((line) => ` ${line}`),
      `License: ${licence}`,
      `Comment: ${entry.name} ${entry.version}, compiled into the console page.`,
      "",
    ].join("\n");
  });

const text = readFileSync(template, "utf8")
  .replace("@OMBRIX_PAGE_LIBRARIES@\n", paragraphs.join("\n"))
  .replaceAll("@OMBRIX_MAINTAINER@", maintainer);
writeFileSync(output, text);
