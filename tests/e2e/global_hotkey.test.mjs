// The global hotkey and the command-line actions, in the real app under the test display: the key
// pressed through the X server (xdotool) summons the toolbar with the task field focused and hides
// it again; a program that holds the key first makes the settings say so; `ombrix --show`, `--hide`
// and `--toggle` act on the running toolbar and fail when none runs. One app start serves them all.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { clickSelector, clickText, signIn, textOf } from "./console_page.mjs";
import { binaryPath, makeHome, ROOT, startApp, waitFor } from "./harness.mjs";
import { toolbarWindows } from "./tray.mjs";

const grabKeyPath = () => process.env.OMBRIX_GRAB_KEY || join(ROOT, "build", "tests", "grab_key");
// X's Control and Mod1 (Alt) masks, and the Space keysym.
const CTRL_ALT = String(4 | 8);
const SPACE = "0x20";

// Holds Ctrl+Alt+Space as another program would, until `release`; null when the key is taken already.
async function holdKey() {
  const grabber = spawn(grabKeyPath(), [SPACE, CTRL_ALT], { stdio: ["pipe", "pipe", "pipe"] });
  let output = "";
  grabber.stdout.on("data", (chunk) => (output += chunk));
  grabber.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((done) => grabber.once("exit", done));
  const outcome = await Promise.race([
    waitFor(() => output.includes("grabbed"), { what: "the other program's grab" }).then(() => "grabbed"),
    exited.then(() => "refused"),
  ]);
  if (outcome !== "grabbed") return { held: false, output };
  return {
    held: true,
    async release() {
      grabber.stdin.end();
      await exited;
    },
  };
}

const shown = (app) => toolbarWindows(app).length === 1;
// The page's focused field. The page's own document.hasFocus() is not asked: after the window is shown
// again it can answer false while the keyboard reaches the page, which `typesIntoTask` shows.
const focusedField = (app) => app.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);
const taskText = (app) => app.evaluate(() => document.querySelector('textarea[aria-label="Task"]')?.value ?? null);

// Types a letter through the X server, as a person would, and waits for it in the task field.
async function typesIntoTask(app, letter) {
  const before = (await taskText(app)) ?? "";
  execFileSync("xdotool", ["type", letter]);
  await waitFor(async () => (await taskText(app)) === before + letter, { what: `"${letter}" typed into the task field` });
}
const activeWindow = () => spawnSync("xdotool", ["getactivewindow"], { encoding: "utf8" }).stdout.trim();

describe("the global hotkey and the command-line actions", () => {
  let app;
  let home;
  let env;
  const ombrix = (...args) => spawnSync(binaryPath(), args, { env: { ...process.env, ...env }, timeout: 30_000, encoding: "utf8" });

  before(async () => {
    ({ home, env } = makeHome());
    // `--show` with none running starts one.
    app = await startApp({ env, args: ["--show"] });
    await waitFor(() => shown(app), { what: "the toolbar of ombrix --show" });
  });

  after(async () => {
    if (app) await app.stop().catch(() => undefined);
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("ombrix --hide, --toggle and --show act on the running toolbar and end with status 0", async () => {
    const hide = ombrix("--hide");
    assert.equal(hide.status, 0, hide.stderr);
    await waitFor(() => !shown(app), { what: "the toolbar to hide" });

    assert.equal(ombrix("--toggle").status, 0);
    await waitFor(() => shown(app), { what: "--toggle to show the hidden toolbar" });
    await waitFor(async () => (await focusedField(app)) === "Task", { what: "the task field to have the focus" });
    // Shown and active: the next toggle hides it.
    const toolbar = toolbarWindows(app)[0];
    await waitFor(() => activeWindow() === toolbar, { what: "the toolbar to be the active window" });
    assert.equal(ombrix("--toggle").status, 0);
    await waitFor(() => !shown(app), { what: "--toggle to hide the active toolbar" });

    const show = ombrix("--show");
    assert.equal(show.status, 0, show.stderr);
    await waitFor(() => shown(app), { what: "--show to show the running toolbar" });
    assert.equal(await app.evaluate("document.readyState"), "complete", "the same page, still loaded");
  });

  test("the hotkey shows the toolbar with the task focused, also with NumLock on, and hides it again", async () => {
    const status = await app.invoke("toolbar_global_hotkey");
    assert.deepEqual(status.ok, {
      key: "Ctrl+Alt+Space",
      active: true,
      conflict: false,
      available: true,
      message: "Ctrl+Alt+Space shows and hides the toolbar from any application.",
    });
    // Somewhere else than the task field first, with the console collapsed.
    await app.evaluate(() => document.activeElement?.blur());
    await clickText(app, "button", "MINIMIZE");
    await waitFor(() => app.evaluate(() => !document.querySelector('textarea[aria-label="Task"]')), { what: "the console to collapse" });
    assert.equal(ombrix("--hide").status, 0);
    await waitFor(() => !shown(app), { what: "the toolbar to hide" });

    for (const numLock of [false, true]) {
      if (numLock) execFileSync("xdotool", ["key", "Num_Lock"]);
      try {
        execFileSync("xdotool", ["key", "ctrl+alt+space"]);
        await waitFor(() => shown(app), { what: `the hotkey to show the toolbar (NumLock ${numLock ? "on" : "off"})` });
        await waitFor(async () => (await focusedField(app)) === "Task", { what: "the task field to have the focus after the hotkey" });
        const toolbar = toolbarWindows(app)[0];
        await waitFor(() => activeWindow() === toolbar, { what: "the toolbar to be the active window" });
        await typesIntoTask(app, numLock ? "n" : "k");
        execFileSync("xdotool", ["key", "ctrl+alt+space"]);
        await waitFor(() => !shown(app), { what: "the hotkey to hide the active toolbar" });
      } finally {
        if (numLock) execFileSync("xdotool", ["key", "Num_Lock"]);
      }
    }
    assert.equal(ombrix("--show").status, 0);
    await waitFor(() => shown(app), { what: "the toolbar again" });
  });

  test("a program that holds the key first makes the settings say so, and a change lets go of the old key", async () => {
    await signIn(app, "hotkey@example.com", "correct horse");
    await clickText(app, "nav button", "PROFILE");
    const statusLine = () => textOf(app, '[data-testid="global-hotkey-status"]');
    await waitFor(async () => (await statusLine())?.includes("Ctrl+Alt+Space shows and hides"), { what: "the hotkey's status" });

    // Changed to Ctrl+Alt+K: Ctrl+Alt+Space is free for another program at once.
    assert.equal((await app.invoke("toolbar_set_global_hotkey", { key: "Ctrl+Alt+KeyK" })).ok.key, "Ctrl+Alt+K");
    const other = await holdKey();
    assert.ok(other.held, `the old key was not let go: ${other.output}`);
    try {
      // Recorded in the settings field: the person presses Ctrl+Alt+Space there.
      await clickSelector(app, 'input[aria-label="New global hotkey"]');
      await app.session.send("Input.dispatchKeyEvent", { type: "rawKeyDown", code: "Space", key: " ", modifiers: 1 | 2, windowsVirtualKeyCode: 32 });
      await app.session.send("Input.dispatchKeyEvent", { type: "keyUp", code: "Space", key: " ", modifiers: 1 | 2, windowsVirtualKeyCode: 32 });
      await waitFor(async () => (await statusLine()) === "Ctrl+Alt+Space is taken by another program. Choose another key, or free it there.", {
        what: "the settings to name the key another program holds",
      });
      assert.equal(await textOf(app, '[data-testid="global-hotkey-key"]'), "Ctrl+Alt+Space");
      // Nothing of it is held: the key still belongs to the other program, and the app lives on.
      execFileSync("xdotool", ["key", "ctrl+alt+space"]);
      assert.ok(shown(app), "the hotkey pressed while another program holds it leaves the toolbar alone");
    } finally {
      await other.release();
    }

    // The choice is kept at once, crash-safe, for the next start.
    const settings = JSON.parse(readFileSync(join(env.XDG_DATA_HOME, "com.ombrix.toolbar", "settings.json"), "utf8"));
    assert.equal(settings["ombrix.global-hotkey"], "Ctrl+Alt+Space");

    // Once the other program lets go, choosing the key again grabs it.
    await clickSelector(app, 'input[aria-label="New global hotkey"]');
    await app.session.send("Input.dispatchKeyEvent", { type: "rawKeyDown", code: "Space", key: " ", modifiers: 1 | 2, windowsVirtualKeyCode: 32 });
    await waitFor(async () => (await statusLine())?.startsWith("Ctrl+Alt+Space shows and hides"), { what: "the key active again" });
  });

  test("with none running, --toggle and --hide end with status 1 and say so", async () => {
    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    app = null;
    for (const action of ["--toggle", "--hide"]) {
      const result = ombrix(action);
      assert.equal(result.status, 1, action);
      assert.equal(result.stderr, "Ombrix is not running\n", action);
    }
  });
});
