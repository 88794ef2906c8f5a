// The app's tray icon in a real system tray (trayer, an XEmbed tray): its menu opened with the real
// pointer and chosen from with the real keyboard, as a user would.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { waitFor } from "./harness.mjs";

export const TRAY_MENU = ["Show Toolbar", "Hide Toolbar", "Start at Login", "About Ombrix", "Quit Ombrix"];

// Starts a tray on the display; answers a function that ends it.
export async function startTray() {
  const tray = spawn("trayer", ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
    "--heighttype", "pixel", "--height", "32", "--expand", "false"], { stdio: "ignore" });
  await waitFor(() => spawnSync("xdotool", ["search", "--class", "trayer"]).status === 0, { what: "the tray" });
  return () => tray.kill();
}

// The process's mapped windows, those with a matching title only when `name` is given (the icon a tray
// embeds has none).
export function visibleWindows(pid, name) {
  const filter = name ? ["--name", name] : [];
  const found = spawnSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), ...filter], { encoding: "utf8" });
  return found.stdout.split("\n").filter(Boolean);
}

export function geometry(windowId) {
  const info = execFileSync("xwininfo", ["-id", windowId], { encoding: "utf8" });
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

// The app's toolbar is its one large window; its tray icon is the small one the tray embedded.
export const toolbarWindows = (app) => visibleWindows(app.pid, "^Ombrix$").filter((id) => geometry(id).width > 100);
export const trayIcon = (app) => visibleWindows(app.pid).find((id) => geometry(id).width < 64);

// Opens the tray icon's menu with a click and moves to `entry` with the keyboard. Answers a function
// that chooses it (Return), so a caller can note the very moment of the choice.
export async function pointAtTrayEntry(app, entry) {
  const icon = await waitFor(() => trayIcon(app), { what: "the tray icon in the tray" });
  const box = geometry(icon);
  // Not --sync: a pointer already on the icon (from the last click) never moves, and that waits long.
  execFileSync("xdotool", ["mousemove", String(box.x + box.width / 2), String(box.y + box.height / 2)]);
  await sleep(100);
  execFileSync("xdotool", ["click", "1"]);
  await sleep(500);
  const steps = Array(TRAY_MENU.indexOf(entry) + 1).fill("Down");
  execFileSync("xdotool", ["key", "--delay", "60", ...steps]);
  await sleep(60);
  return () => execFileSync("xdotool", ["key", "Return"]);
}

export async function chooseFromTray(app, entry) {
  const choose = await pointAtTrayEntry(app, entry);
  choose();
}
