// Drives the real app over the DevTools protocol: start it, find its page, evaluate in it, call the
// core through the page's bridge, send mouse input, take screenshots, read the window's geometry and
// stop it. Qt WebEngine enables the protocol when QTWEBENGINE_REMOTE_DEBUGGING names a port.
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const ARTIFACTS_DIR = join(ROOT, "build", "e2e-artifacts");
export const APP_ORIGIN = "ombrix://app";
export const START_URL = `${APP_ORIGIN}/index.html`;

// The page's own dependencies already carry a WebSocket client; the tests need no package of their own.
const WebSocket = createRequire(join(ROOT, "ui", "package.json"))("ws");

const running = new Set();
// A test run that dies halfway must not leave an app behind on the display.
process.on("exit", () => {
  for (const app of running) app.process.kill("SIGKILL");
});

export function binaryPath() {
  return process.env.OMBRIX_BINARY || join(ROOT, "build", "ombrix");
}

// The program built with a hosted account service at OMBRIX_HOSTED_ACCOUNT_URL.
export function hostedBinaryPath() {
  return process.env.OMBRIX_HOSTED_BINARY || join(ROOT, "build", "tests", "ombrix-hosted");
}

// The program built with the hosted providers' bases on loopback: xAI on 47611, Anthropic on 47612,
// OpenAI on 47613 (tests/CMakeLists.txt), so substitute servers on those ports answer the hosted strips.
export function loopbackBinaryPath() {
  return process.env.OMBRIX_LOOPBACK_BINARY || join(ROOT, "build", "tests", "ombrix-loopback");
}
export const LOOPBACK_PORTS = { grok: 47611, claude: 47612, dream: 47613 };

// Imports one of the page's TypeScript modules (the test substitutes kept beside the page's code),
// compiled by the page's own esbuild.
export async function importPageModule(relativePath) {
  const esbuild = createRequire(join(ROOT, "ui", "package.json"))("esbuild");
  const source = readFileSync(join(ROOT, "ui", relativePath), "utf8");
  const { code } = await esbuild.transform(source, { loader: "ts", format: "esm" });
  return import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);
}

export async function freePort() {
  const server = createServer();
  await new Promise((done, failed) => server.listen(0, "127.0.0.1", done).once("error", failed));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// A fresh home folder for one app, with the desktop's data, config and cache folders inside it:
// `env` is what startApp needs to use it.
export function makeHome(prefix = "ombrix-home-") {
  const home = mkdtempSync(join(tmpdir(), prefix));
  return {
    home,
    env: { HOME: home, XDG_DATA_HOME: join(home, ".local/share"), XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache") },
  };
}

// Stands in for the desktop's web browser (start the app with BROWSER set to `program`): appends each
// address it is handed to a file.
export function fakeBrowser() {
  const dir = mkdtempSync(join(tmpdir(), "ombrix-browser-"));
  const opened = join(dir, "opened.txt");
  const program = join(dir, "browser.sh");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(program, 0o755);
  return { program, opened: () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []) };
}

// Polls `probe` until it returns something other than undefined/false, or fails after `timeoutMs`.
export async function waitFor(probe, { timeoutMs = 10_000, intervalMs = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await sleep(intervalMs);
  }
}

// One DevTools session over a WebSocket: numbered requests, answers matched by id, events by name.
class CdpSession {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    socket.on("message", (data) => this.receive(JSON.parse(data.toString())));
    socket.on("close", () => {
      for (const { failed, method } of this.pending.values()) failed(new Error(`DevTools closed during ${method}`));
      this.pending.clear();
    });
  }

  static async connect(url) {
    const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    await new Promise((done, failed) => {
      socket.once("open", done);
      socket.once("error", failed);
    });
    return new CdpSession(socket);
  }

  receive(message) {
    if (message.id === undefined) {
      for (const listener of this.listeners) listener(message);
      return;
    }
    const call = this.pending.get(message.id);
    if (!call) return;
    this.pending.delete(message.id);
    if (message.error) call.failed(new Error(`${call.method}: ${message.error.message}`));
    else call.done(message.result);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((done, failed) => {
      this.pending.set(id, { done, failed, method });
      this.socket.send(JSON.stringify({ id, method, params }), (error) => {
        if (error) {
          this.pending.delete(id);
          failed(error);
        }
      });
    });
  }

  // Calls `listener(params)` for every event named `method`; returns a function that stops it.
  on(method, listener) {
    const wrapped = (message) => message.method === method && listener(message.params);
    this.listeners.add(wrapped);
    return () => this.listeners.delete(wrapped);
  }

  close() {
    this.socket.close();
  }
}

async function devtoolsTargets(port) {
  const response = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!response.ok) throw new Error(`DevTools list answered ${response.status}`);
  return response.json();
}

function pageSource(expression, args) {
  if (typeof expression === "function") return `(${expression})(...${JSON.stringify(args)})`;
  if (args.length > 0) throw new Error("arguments need a function, not an expression string");
  return expression;
}

function exceptionText(details) {
  return details.exception?.description ?? details.exception?.value ?? details.text ?? "page exception";
}

export class App {
  constructor(child, port) {
    this.process = child;
    this.pid = child.pid;
    this.port = port;
    this.log = "";
    this.session = null;
    this.exitStatus = null;
    this.exited = new Promise((done) =>
      child.once("exit", (code, signal) => {
        running.delete(this);
        this.exitStatus = { code, signal };
        done(this.exitStatus);
      }),
    );
    for (const stream of [child.stdout, child.stderr]) stream.on("data", (chunk) => (this.log += chunk));
  }

  // All DevTools page targets; the app shows exactly one page.
  async pageTargets() {
    return (await devtoolsTargets(this.port)).filter((target) => target.type === "page");
  }

  async attach(timeoutMs) {
    const target = await waitFor(
      async () => {
        if (this.exitStatus) throw new Error(`the app exited early (${JSON.stringify(this.exitStatus)}):\n${this.log}`);
        return (await this.pageTargets()).find((candidate) => candidate.url.startsWith(`${APP_ORIGIN}/`));
      },
      { timeoutMs, what: `a page target at ${APP_ORIGIN}` },
    );
    this.session = await CdpSession.connect(target.webSocketDebuggerUrl);
    // The console renders only after the core's stored settings are back in local storage.
    await waitFor(
      () =>
        this.evaluate(() => {
          const root = document.getElementById("root");
          return document.readyState === "complete" && "__ombrixBridge" in window && (!root || root.childElementCount > 0);
        }),
      { timeoutMs, what: "the page to load with its bridge and render" },
    );
  }

  // Evaluates an expression string, or a function with JSON arguments, in the page. Promises are
  // awaited; the value comes back by value; a page exception becomes a thrown Error. It runs as if
  // the user had acted, so what needs a gesture (window.open) behaves as it would for a click.
  async evaluate(expression, ...args) {
    const { result, exceptionDetails } = await this.session.send("Runtime.evaluate", {
      expression: pageSource(expression, args),
      awaitPromise: true,
      returnByValue: true,
      userGesture: true,
    });
    if (exceptionDetails) throw new Error(exceptionText(exceptionDetails));
    return result.value;
  }

  // Calls a command through the page's own bridge; answers the envelope {ok: value} or {error: text}.
  async invoke(command, args = {}) {
    const answer = await this.evaluate(
      (name, argsJson) => window.__ombrixBridge.invoke(name, argsJson),
      command,
      JSON.stringify(args),
    );
    return JSON.parse(answer);
  }

  // Mouse input as the page sees it, in CSS pixels of the viewport.
  async mouse(type, x, y, { button = "left", buttons = type === "mousePressed" ? 1 : 0 } = {}) {
    await this.session.send("Input.dispatchMouseEvent", { type, x, y, button, buttons, clickCount: 1 });
  }

  async click(x, y) {
    await this.mouse("mousePressed", x, y);
    await this.mouse("mouseReleased", x, y);
  }

  // Centre of the first element matching `selector`, in viewport pixels, scrolled into view first.
  async centreOf(selector) {
    const centre = await this.evaluate((query) => {
      const element = document.querySelector(query);
      element?.scrollIntoView({ block: "center", inline: "center" });
      const box = element?.getBoundingClientRect();
      return box && { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    }, selector);
    if (!centre) throw new Error(`no element matches ${selector}`);
    return centre;
  }

  // Writes a PNG of the page to build/e2e-artifacts/<name>.png and returns its path.
  async screenshot(name) {
    const { data } = await this.session.send("Page.captureScreenshot", { format: "png" });
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const path = join(ARTIFACTS_DIR, `${name}.png`);
    writeFileSync(path, Buffer.from(data, "base64"));
    return path;
  }

  // The visible top-level window of this process, as the X server sees it.
  windowId() {
    const ids = execFileSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(this.pid), "--name", "^Ombrix$"], {
      encoding: "utf8",
    })
      .split("\n")
      .filter(Boolean);
    if (ids.length !== 1) throw new Error(`expected one visible app window, found ${ids.length}`);
    return ids[0];
  }

  // {x, y, width, height} of the app window in screen pixels (absolute, whatever frame the window manager adds).
  windowGeometry() {
    const info = execFileSync("xwininfo", ["-id", this.windowId()], { encoding: "utf8" });
    const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    return {
      x: field("Absolute upper-left X"),
      y: field("Absolute upper-left Y"),
      width: field("Width"),
      height: field("Height"),
    };
  }

  // Ends the app as the desktop would (SIGTERM) and answers its exit status. Safe to call twice.
  async stop({ signal = "SIGTERM", timeoutMs = 15_000 } = {}) {
    this.session?.close();
    this.session = null;
    if (this.exitStatus) return this.exitStatus;
    this.process.kill(signal);
    const timer = sleep(timeoutMs).then(() => null);
    const status = await Promise.race([this.exited, timer]);
    if (status) return status;
    this.process.kill("SIGKILL");
    await this.exited;
    throw new Error(`the app did not end within ${timeoutMs} ms of ${signal}:\n${this.log}`);
  }
}

// Starts the app with the DevTools protocol on a free port and attaches to its page once it has loaded.
// `env` adds to (or, with undefined values, removes from) the test's environment.
export async function startApp({ env = {}, args = [], timeoutMs = 30_000, binary = binaryPath() } = {}) {
  const port = await freePort();
  const childEnv = { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: String(port), ...env };
  for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key];
  const child = spawn(binary, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  const app = new App(child, port);
  running.add(app);
  try {
    await app.attach(timeoutMs);
  } catch (error) {
    await app.stop({ signal: "SIGKILL" }).catch(() => undefined);
    throw error;
  }
  return app;
}

// Real input through the X server (XTEST), for what the page's synthetic events never reach: moves and
// resizes the window manager carries out follow the real pointer, and the window's own shortcuts
// see only real keys.
export const xInput = {
  moveTo(x, y) {
    execFileSync("xdotool", ["mousemove", "--sync", String(Math.round(x)), String(Math.round(y))]);
  },
  down() {
    execFileSync("xdotool", ["mousedown", "1"]);
  },
  up() {
    execFileSync("xdotool", ["mouseup", "1"]);
  },
  // Gives `windowId` the keyboard focus, then types a key chord such as "ctrl+q".
  key(windowId, chord) {
    execFileSync("xdotool", ["windowactivate", "--sync", windowId]);
    execFileSync("xdotool", ["key", chord]);
  },
};
