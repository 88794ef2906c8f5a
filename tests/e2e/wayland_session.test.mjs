// The app started in a Wayland session (weston, headless, with Xwayland), as on a Debian desktop whose
// session is GNOME on Wayland: by default the toolbar is an X window through Xwayland, where it is
// shown where it asks to be, its page loads and a task sent from it is answered. A platform the user
// chose with QT_QPA_PLATFORM is kept.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { clickText, pickOnly, typeTask, useLocalEndpoints, waitForStrip } from "./console_page.mjs";
import { makeHome, START_URL, startApp, waitFor } from "./harness.mjs";
import { startModelServer } from "./model_server.mjs";
import { startWeston } from "./weston.mjs";

const OLLAMA = "CH_04 // OLLAMA";
// Where the window asks to be (src/app/app_config.h) and the console's size on a 1920 x 1080 screen.
const ASKED = { x: 24, y: 38, width: 1600, height: 980 };

// The app's one visible window as Xwayland's X server sees it: {x, y, width, height}.
function xWindowGeometry(app, display) {
  const env = { ...process.env, DISPLAY: display };
  const ids = execFileSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(app.pid), "--name", "^Ombrix$"], {
    env,
    encoding: "utf8",
  })
    .split("\n")
    .filter(Boolean);
  if (ids.length !== 1) throw new Error(`expected one visible X window of the app, found ${ids.length}`);
  const info = execFileSync("xwininfo", ["-id", ids[0]], { env, encoding: "utf8" });
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

function shownWindow(weston, matches = () => true) {
  return waitFor(() => weston.sceneGraph().find((window) => window.title === "Ombrix" && matches(window)), {
    what: "weston to show the Ombrix window",
  });
}

describe("in a Wayland session", () => {
  let weston;
  let ollama;
  const homes = [];

  before(async () => {
    weston = await startWeston();
    ollama = await startModelServer({ name: "ollama" });
  });
  after(async () => {
    await ollama?.close();
    await weston?.close();
    for (const home of homes) rmSync(home, { recursive: true, force: true });
  });

  // Each app gets a home of its own: a second start in the same home would only hand over to the first.
  async function startInSession(env = {}) {
    const fresh = makeHome("ombrix-wayland-");
    homes.push(fresh.home);
    return startApp({ env: { ...fresh.env, ...weston.env, QT_QPA_PLATFORM: undefined, ...env } });
  }

  test("the toolbar runs through Xwayland where it asked to be, and SEND is answered", async () => {
    const app = await startInSession();
    try {
      assert.equal(await app.evaluate("location.href"), START_URL);
      const shown = await shownWindow(weston);
      assert.equal(shown.role, null, `an X window, not a native Wayland one: ${JSON.stringify(shown)}`);
      const geometry = await waitFor(
        () => {
          const found = xWindowGeometry(app, weston.env.DISPLAY);
          return found.width === ASKED.width && found.height === ASKED.height && found;
        },
        { what: "the console-sized X window" },
      );
      assert.deepEqual(geometry, ASKED);
      // What weston shows of it (with the frame it draws around an X window) covers that place.
      assert.ok(shown.x <= ASKED.x && shown.y <= ASKED.y, JSON.stringify(shown));
      assert.ok(shown.right >= ASKED.x + ASKED.width && shown.bottom >= ASKED.y + ASKED.height, JSON.stringify(shown));

      await useLocalEndpoints(app, { ollama: ollama.port });
      await waitForStrip(app, OLLAMA, (strip) => strip.status === "LIVE", "LIVE");
      await pickOnly(app, ["ollama"]);
      await typeTask(app, "hello from wayland");
      await clickText(app, "button", "SEND");
      await waitForStrip(app, OLLAMA, (strip) => strip.output === "ollama heard: hello from wayland", "the answer");
    } finally {
      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    }
  });

  test("QT_QPA_PLATFORM=wayland is kept: a native Wayland window with its page", async () => {
    // No input method runs under this headless weston, and Qt's Wayland text input then stalls the app
    // when a field takes the focus (the task field does at start): the compose input context stands in.
    const app = await startInSession({ QT_QPA_PLATFORM: "wayland", QT_IM_MODULE: "compose" });
    try {
      assert.equal(await app.evaluate("location.href"), START_URL);
      // The app's own connection to the compositor, not Xwayland's.
      const shown = await shownWindow(weston, (window) => window.pid === app.pid);
      assert.equal(shown.role, "xdg_toplevel", JSON.stringify(shown));
    } finally {
      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    }
  });
});
