// A Wayland desktop for one test: weston's headless backend with Xwayland, on a socket of its own in
// XDG_RUNTIME_DIR (tests/env/with-services.sh makes that folder). Its scene graph, read through weston's
// debug protocol, says which windows it shows, where, and in what order.
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "./harness.mjs";

const SCREEN = { width: 1920, height: 1080 };

// Starts the compositor; `env` is what a client needs to join the session (its Wayland socket and
// Xwayland's X display), `close()` ends it.
export async function startWeston() {
  const runtimeDir = process.env.XDG_RUNTIME_DIR;
  if (!runtimeDir || !existsSync(runtimeDir)) throw new Error("weston needs XDG_RUNTIME_DIR (run under tests/env/with-services.sh)");
  const socket = `wayland-ombrix-${process.pid}`;
  const child = spawn(
    "weston",
    [
      "--backend=headless-backend.so",
      "--use-pixman",
      `--width=${SCREEN.width}`,
      `--height=${SCREEN.height}`,
      "--xwayland",
      `--socket=${socket}`,
      "--idle-time=0",
      // The debug protocol is what lets weston-debug read the scene graph.
      "--debug",
    ],
    { env: { ...process.env, WAYLAND_DISPLAY: undefined, DISPLAY: undefined }, stdio: ["ignore", "pipe", "pipe"] },
  );
  let log = "";
  let exited = null;
  for (const stream of [child.stdout, child.stderr]) stream.on("data", (chunk) => (log += chunk));
  const ended = new Promise((done) => child.once("exit", (code, signal) => done((exited = { code, signal }))));
  process.on("exit", () => child.kill("SIGKILL"));

  const close = async () => {
    if (!exited) child.kill("SIGTERM");
    await ended;
  };
  try {
    // Xwayland itself starts when the first X client connects; the display is taken at once.
    const display = await waitFor(
      () => {
        if (exited) throw new Error(`weston exited (${JSON.stringify(exited)}):\n${log}`);
        return existsSync(join(runtimeDir, socket)) && /xserver listening on display (:\d+)/.exec(log)?.[1];
      },
      { what: "weston with Xwayland" },
    );
    const env = { WAYLAND_DISPLAY: socket, DISPLAY: display, XDG_SESSION_TYPE: "wayland" };
    return { env, screen: SCREEN, log: () => log, sceneGraph: () => sceneGraph(env), close };
  } catch (error) {
    await close();
    throw error;
  }
}

// The windows weston shows, topmost first: {title, role, pid, x, y, right, bottom} for each top-level
// view. `role` is "xdg_toplevel" for a native Wayland window, whose `pid` is its client's; an X window
// shown through Xwayland has none, and weston's own pid (Xwayland is its client).
// Its extent includes what the compositor draws around it (weston's frame of an X window).
function sceneGraph(env) {
  const text = execFileSync("weston-debug", ["scene-graph"], { env: { ...process.env, ...env }, encoding: "utf8", timeout: 5000 });
  const windows = [];
  const view = /View \d+ \(role ([^,]*), PID (\d+), surface ID \d+, top-level window '([^']*)'.*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/g;
  for (const match of text.matchAll(view)) {
    const [, role, pid, title, x, y, right, bottom] = match;
    windows.push({ title, role: role === "(null)" ? null : role, pid: +pid, x: +x, y: +y, right: +right, bottom: +bottom });
  }
  return windows;
}
