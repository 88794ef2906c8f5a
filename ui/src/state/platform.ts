// The words that depend on the system the app runs on.
export type Platform = "mac" | "other";

export function currentPlatform(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): Platform {
  const name = `${nav?.platform ?? ""} ${nav?.userAgent ?? ""}`;
  return /\bMac/.test(name) ? "mac" : "other";
}

export function sendShortcut(platform: Platform = currentPlatform()): string {
  return platform === "mac" ? "⌘↵" : "Ctrl+Enter";
}

export function thisDevice(platform: Platform = currentPlatform()): string {
  return platform === "mac" ? "this Mac" : "this computer";
}

// "/Users/{name}/rest" (macOS) and "/home/{name}/rest" (Linux) are shown as "~/rest"; other paths as they are.
export function shownPath(path: string): string {
  const home = ["/Users/", "/home/"].find((prefix) => path.startsWith(prefix));
  if (!home) return path;
  const rest = path.slice(home.length);
  const slash = rest.indexOf("/");
  return slash < 0 ? "~/" : `~/${rest.slice(slash + 1)}`;
}
