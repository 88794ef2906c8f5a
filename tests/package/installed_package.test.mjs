// The Debian package as a user gets it: the file checked with Debian's own tools, then installed into
// this system with apt, the installed program run (its modes, the bus, the window with its page through
// the DevTools harness, talkback without a speech model), and removed again with nothing of it left.
// Needs root and the test services: scripts/test-package.sh runs it after the main suite.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { ROOT, makeHome, startApp } from "../e2e/harness.mjs";

const DEB = process.env.OMBRIX_DEB;
const INSTALLED = "/usr/bin/ombrix";
const APP_ID = "com.ombrix.toolbar";
// Runtime packages the program cannot run without, whatever else shlibdeps finds.
const REQUIRED_DEPENDS = ["libqt6webenginecore6", "libqt6webenginewidgets6", "libqt6webchannel6", "libqt6keychain1",
  "libqt6multimedia6", "libopenblas0-openmp", "libcurl4", "libsqlite3-0"];
// Caches other packages' triggers rewrite when a desktop entry or icon comes or goes.
const SHARED_CACHES = /\/(icon-theme\.cache|mimeinfo\.cache)$/;

const run = (command, args, options = {}) =>
  execFileSync(command, args, { encoding: "utf8", maxBuffer: 64 << 20, ...options });
const attempt = (command, args, options = {}) =>
  spawnSync(command, args, { encoding: "utf8", maxBuffer: 64 << 20, ...options });
const apt = (...args) => run("apt-get", ["-y", "-q", ...args], { env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" } });
const installed = () => attempt("dpkg-query", ["-W", "-f=${Status}", "ombrix"]).stdout.includes("install ok installed");

function projectVersion() {
  return /project\(ombrix VERSION ([0-9.]+)/.exec(readFileSync(join(ROOT, "CMakeLists.txt"), "utf8"))[1];
}

function field(name) {
  return run("dpkg-deb", ["-f", DEB, name]).trim();
}

// Every path under the system folders a package may touch.
function snapshot() {
  return new Set(run("find", ["/usr", "/etc", "/opt", "-xdev"]).split("\n").filter(Boolean));
}

function busAnswers(lines, env) {
  const answer = run(INSTALLED, ["bus"], { input: lines.map((line) => JSON.stringify(line)).join("\n") + "\n", env, timeout: 60_000 });
  return Object.fromEntries(answer.split("\n").filter(Boolean).map((line) => JSON.parse(line)).map((a) => [a.id, a]));
}

// The process and all it started (the web engine's helpers).
function processTree(pid) {
  const children = attempt("pgrep", ["-P", String(pid)]).stdout.split("\n").filter(Boolean).map(Number);
  return [pid, ...children.flatMap(processTree)];
}

// Shared objects and programs the processes have mapped.
function loadedFiles(pids) {
  const files = new Set();
  for (const pid of pids) {
    try {
      files.add(readlinkSync(`/proc/${pid}/exe`));
      for (const line of readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) {
        const path = line.split(/\s+/)[5];
        if (path?.startsWith("/") && /\.so(\.[0-9]+)*$/.test(path)) files.add(path);
      }
    } catch {
      // A helper that ended meanwhile.
    }
  }
  return [...files];
}

// The package owning each file; with merged /usr a file may be registered under /lib instead.
function owners(files) {
  const owner = new Map();
  for (const file of files) {
    for (const candidate of [file, file.replace(/^\/usr\/lib\//, "/lib/"), file.replace(/^\/lib\//, "/usr/lib/")]) {
      const found = attempt("dpkg", ["-S", candidate]);
      if (found.status === 0) {
        owner.set(file, found.stdout.split(":")[0].split(",")[0].trim());
        break;
      }
    }
  }
  return owner;
}

// Every package the installed package's Depends bring, through their own Depends and Pre-Depends, and
// what it recommends itself.
function dependencyClosure() {
  const names = (listing) =>
    listing.split("\n").filter((line) => /^\S/.test(line)).map((line) => line.replace(/^<|>$/g, "").split(":")[0]);
  const recommended = field("Recommends").split(",").map((item) => item.trim().split(/\s/)[0]);
  const listing = run("apt-cache", ["depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
    "--no-breaks", "--no-replaces", "--no-enhances", "ombrix", ...recommended]);
  return new Set(names(listing));
}

const installedPackages = () => new Set(run("dpkg-query", ["-W", "-f=${Package}\\n"]).split("\n").filter(Boolean));

describe("the package file", { skip: !DEB && "OMBRIX_DEB names no package" }, () => {
  test("its control fields name the project's version and the runtime libraries", () => {
    assert.equal(field("Package"), "ombrix");
    assert.equal(field("Version"), projectVersion());
    assert.equal(field("Architecture"), run("dpkg", ["--print-architecture"]).trim());
    assert.match(field("Maintainer"), /^.+ <[^@\s]+@[^@\s]+>$/);
    assert.match(field("Description"), /^desktop console/);
    const depends = field("Depends").split(",").map((item) => item.trim().split(/\s/)[0]);
    for (const name of REQUIRED_DEPENDS) assert.ok(depends.includes(name), `Depends has ${name}: ${depends.join(", ")}`);
    assert.ok(!depends.some((name) => name.endsWith("-dev")), `no development package: ${depends.join(", ")}`);
  });

  test("it holds exactly the program, its desktop files, manual pages and licences", () => {
    const files = run("dpkg-deb", ["-c", DEB]).split("\n").filter(Boolean)
      .map((line) => line.split(/\s+/).slice(5).join(" ").replace(/^\./, ""))
      .filter((path) => !path.endsWith("/")).sort();
    const expected = readFileSync(join(ROOT, "tests/package/contents.txt"), "utf8").split("\n").filter((line) => line && !line.startsWith("#")).sort();
    assert.deepEqual(files, expected);
    const extracted = run("mktemp", ["-d"]).trim();
    try {
      run("dpkg-deb", ["-x", DEB, extracted]);
      assert.match(run("file", ["-b", join(extracted, "usr/bin/ombrix")]), /ELF .* stripped/);
      assert.doesNotMatch(run("file", ["-b", join(extracted, "usr/bin/ombrix")]), /not stripped/);
      assert.doesNotMatch(run("readelf", ["-d", join(extracted, "usr/bin/ombrix")]), /RPATH|RUNPATH/, "no run path into the build machine");
    } finally {
      run("rm", ["-rf", extracted]);
    }
  });

  // Debian's hardening flags (cmake/hardening.cmake). lintian names a missing one only as information,
  // so each is checked in the program itself, as the dynamic loader and libc will see it.
  test("its program is hardened: PIE, RELRO bound at start, stack protector, fortified calls", () => {
    const extracted = run("mktemp", ["-d"]).trim();
    try {
      run("dpkg-deb", ["-x", DEB, extracted]);
      const program = join(extracted, "usr/bin/ombrix");
      assert.match(run("readelf", ["-hW", program]), /Type:\s+DYN \(Position-Independent Executable/, "PIE");
      assert.match(run("readelf", ["-lW", program]), /^\s*GNU_RELRO\s/m, "RELRO");
      const dynamic = run("readelf", ["-dW", program]);
      assert.match(dynamic, /\(FLAGS\)\s+BIND_NOW/, "BIND_NOW");
      assert.match(dynamic, /\(FLAGS_1\)\s+Flags:.*\bNOW\b/, "NOW");
      const imported = new Set(run("readelf", ["--dyn-syms", "-W", program]).match(/\b__\w+_chk(?:_fail)?\b/g) ?? []);
      assert.ok(imported.has("__stack_chk_fail"), "the stack protector's __stack_chk_fail is imported");
      const fortified = [...imported].filter((name) => name !== "__stack_chk_fail");
      assert.ok(fortified.length > 0, "fortified libc calls (__*_chk) are imported");
    } finally {
      run("rm", ["-rf", extracted]);
    }
  });

  test("desktop-file-validate, appstreamcli and lintian accept it", () => {
    const extracted = run("mktemp", ["-d"]).trim();
    try {
      run("dpkg-deb", ["-x", DEB, extracted]);
      const desktop = attempt("desktop-file-validate", [join(extracted, `usr/share/applications/${APP_ID}.desktop`)]);
      assert.equal(desktop.status, 0, desktop.stdout + desktop.stderr);
      assert.equal(desktop.stdout + desktop.stderr, "", "not even a hint");
      const metainfo = attempt("appstreamcli", ["validate", "--no-net", "--strict", join(extracted, `usr/share/metainfo/${APP_ID}.metainfo.xml`)]);
      assert.equal(metainfo.status, 0, metainfo.stdout + metainfo.stderr);
    } finally {
      run("rm", ["-rf", extracted]);
    }
    const lintian = attempt("lintian", ["--allow-root", "--fail-on", "error,warning", "--display-info", "--pedantic", DEB]);
    // Its informational tags are printed for the record; errors and warnings fail.
    if (lintian.stdout) console.log(`lintian:\n${lintian.stdout}`);
    assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr);
    assert.doesNotMatch(lintian.stdout, /hardening-/, "no hardening tag, not even as information");
  });
});

describe("the installed package", { skip: (!DEB && "OMBRIX_DEB names no package") || (process.getuid() !== 0 && "installing needs root") }, () => {
  let before_install;
  let files;
  let brought = [];  // packages apt installed for it, removed again with it
  const fresh = makeHome("ombrix-installed-");
  const env = { ...process.env, ...fresh.env };

  before(() => {
    if (installed()) apt("purge", "ombrix");
    before_install = snapshot();
    const packagesBefore = installedPackages();
    apt("install", "--no-install-recommends", DEB);
    brought = [...installedPackages()].filter((name) => name !== "ombrix" && !packagesBefore.has(name));
    files = run("dpkg-query", ["-L", "ombrix"]).split("\n").filter(Boolean);
  });
  // Whatever happened, the system is left without the package and what came with it.
  after(() => {
    if (installed()) apt("purge", "ombrix");
    if (brought.length > 0 && installedPackages().has(brought[0])) apt("purge", ...brought);
  });

  test("ombrix --version prints the package's version and --help lists the modes", () => {
    assert.equal(run(INSTALLED, ["--version"], { env }), `Ombrix ${field("Version")}\n`);
    const help = run(INSTALLED, ["--help"], { env });
    for (const mode of ["ombrix bus", "ombrix commands", "--tray"]) assert.ok(help.includes(mode), help);
    assert.match(run("ombrix-fetch-speech-model", ["--help"], { env }), /--user.*--system|--system/s);
    assert.match(run("man", ["-P", "cat", "ombrix"], { env: { ...env, MANWIDTH: "80" } }), /ombrix-fetch-speech-model/);
  });

  test("ombrix commands prints the command table and ombrix bus answers", () => {
    const { commands } = JSON.parse(run(INSTALLED, ["commands"], { env }));
    assert.ok(commands.some((command) => command.name === "default_blocked_ports"));
    const answers = busAnswers([
      { id: 1, cmd: "default_blocked_ports", args: {} },
      { id: 2, cmd: "nope", args: {} },
    ], env);
    assert.deepEqual(answers[1], { id: 1, ok: [22, 23, 25, 465, 587, 3389, 6667, 6697] });
    assert.deepEqual(answers[2], { id: 2, error: "Command nope not found" });
  });

  test("the window starts with its page, talkback says the model is missing, and every library it loads is a dependency", async () => {
    const app = await startApp({ binary: INSTALLED, env: fresh.env });
    try {
      assert.equal(await app.evaluate("location.href"), "ombrix://app/index.html");
      assert.deepEqual(await app.invoke("default_blocked_ports"), { ok: [22, 23, 25, 465, 587, 3389, 6667, 6697] });
      // The credential store and the microphone load their libraries only when used.
      assert.deepEqual(await app.invoke("vault_store_key", { provider: "openai", key: "sk-installed-test-0000" }), { ok: null });
      assert.deepEqual(await app.invoke("talkback_start"), { ok: null });
      await new Promise((done) => setTimeout(done, 300));
      const stopped = await app.invoke("talkback_stop");
      const model = join(fresh.home, ".local/share", APP_ID, "ggml-tiny.en.bin");
      assert.equal(stopped.error, `Failed to load speech model: cannot read ${model}: No such file or directory`);

      const owner = owners(loadedFiles(processTree(app.pid)));
      const closure = dependencyClosure();
      const outside = [...owner].filter(([, name]) => name !== "ombrix" && !closure.has(name));
      assert.deepEqual(outside, [], "libraries loaded from packages the package does not depend on");
      assert.ok([...owner.values()].includes("libopenblas0-openmp"), "the OpenMP build of OpenBLAS is the one loaded");
    } finally {
      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    }
  });

  test("purging removes every file of it and leaves the rest of the system as it was", () => {
    apt("purge", "ombrix");
    assert.ok(!installed());
    if (brought.length > 0) apt("purge", ...brought);
    const left = files.filter((path) => path.includes("ombrix") && existsSync(path));
    assert.deepEqual(left, []);
    const after_purge = snapshot();
    const added = [...after_purge].filter((path) => !before_install.has(path));
    const removed = [...before_install].filter((path) => !after_purge.has(path));
    assert.deepEqual(added.filter((path) => !SHARED_CACHES.test(path)), [], "paths added");
    assert.deepEqual(removed, [], "paths removed");
    for (const cache of [...after_purge].filter((path) => SHARED_CACHES.test(path))) {
      assert.ok(!readFileSync(cache).includes(APP_ID), `${cache} still names the app`);
    }
    // The user's own data stays, as with any package.
    assert.ok(existsSync(join(fresh.home, ".local/share", APP_ID)));
  });
});
