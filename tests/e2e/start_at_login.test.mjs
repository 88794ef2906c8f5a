// The app as a desktop starts it: one running toolbar per user, a second start bringing it forward,
// and Start at Login in the real tray menu, whose autostart entry starts the app in the tray. A real
// system tray (trayer, an XEmbed tray) holds the icon, so the menu is opened and chosen from with the
// real pointer and keyboard.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { binaryPath, makeHome, startApp, waitFor } from "./harness.mjs";
import { chooseFromTray, startTray, toolbarWindows, trayIcon, visibleWindows } from "./tray.mjs";

// The Exec line of a desktop entry as the desktop reads it: quoted arguments with \-escapes.
function execArguments(entryText) {
  const line = /^Exec=(.*)$/m.exec(entryText)[1].replaceAll("\\\\", "\\");
  return [...line.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)].map(([, quoted, plain]) =>
    quoted !== undefined ? quoted.replace(/\\(.)/g, "$1") : plain.replaceAll("%%", "%"),
  );
}

describe("one running toolbar per user", () => {
  test("a second start brings the hidden toolbar forward and ends with status 0", async () => {
    const { env } = makeHome();
    const first = await startApp({ env, args: ["--tray"] });
    try {
      assert.deepEqual(toolbarWindows(first), [], "started in the tray: no toolbar yet");
      const second = spawnSync(binaryPath(), [], { env: { ...process.env, ...env }, timeout: 30_000, encoding: "utf8" });
      assert.equal(second.status, 0, second.stderr);
      await waitFor(() => toolbarWindows(first).length === 1, { what: "the running toolbar to show" });
      assert.equal(await first.evaluate("document.readyState"), "complete", "the same page, still loaded");
    } finally {
      assert.deepEqual(await first.stop(), { code: 0, signal: null });
    }
  });

  test("after the running one was killed, the next start is the instance", async () => {
    const { env } = makeHome();
    const killed = await startApp({ env });
    await killed.stop({ signal: "SIGKILL" });
    const next = await startApp({ env });
    try {
      await waitFor(() => toolbarWindows(next).length === 1, { what: "the new toolbar" });
    } finally {
      assert.deepEqual(await next.stop(), { code: 0, signal: null });
    }
  });
});

describe("Start at Login in the tray menu", () => {
  let stopTray;
  before(async () => {
    stopTray = await startTray();
  });
  after(() => stopTray?.());

  test("the check item writes and removes the autostart entry, which starts the app in the tray", async () => {
    const { home, env } = makeHome();
    const entry = join(home, ".config", "autostart", "com.ombrix.toolbar.desktop");
    const app = await startApp({ env });
    let entryText;
    try {
      await chooseFromTray(app, "Start at Login");
      entryText = await waitFor(() => existsSync(entry) && readFileSync(entry, "utf8"), { what: "the autostart entry" });
      await chooseFromTray(app, "Start at Login");
      await waitFor(() => !existsSync(entry), { what: "the autostart entry to go" });
      await chooseFromTray(app, "Start at Login");
      await waitFor(() => existsSync(entry), { what: "the autostart entry again" });
    } finally {
      // Also proves the embedded tray icon does not crash the app at exit.
      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    }
    assert.match(entryText, /^\[Desktop Entry\]\n/);
    assert.match(entryText, /^Type=Application$/m);
    const command = execArguments(entryText);
    assert.deepEqual(command, [binaryPath(), "--tray"]);

    // What the desktop does at login: run the entry's command.
    const atLogin = await startApp({ env, binary: command[0], args: command.slice(1) });
    try {
      await waitFor(() => trayIcon(atLogin), { what: "the tray icon after a start at login" });
      assert.deepEqual(toolbarWindows(atLogin), [], "only the tray icon shows");
      await chooseFromTray(atLogin, "Show Toolbar");
      await waitFor(() => toolbarWindows(atLogin).length === 1, { what: "the toolbar after Show Toolbar" });
      await chooseFromTray(atLogin, "About Ombrix");
      await waitFor(() => visibleWindows(atLogin.pid, "^About Ombrix$").length === 1, { what: "the About box" });
    } finally {
      assert.deepEqual(await atLogin.stop(), { code: 0, signal: null });
    }
  });
});
