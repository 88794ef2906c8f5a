import React from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { accountBuildConfig, accountService } from "./account";
import { durableKeys, restoreDurableStorage } from "./bridge/durableStorage";
import { afterNextPaint } from "./afterPaint";
import { App } from "./App";
import { createConsole } from "./console/console";
import { setToolbarExpanded, TOOLBAR_BAR_HEIGHT } from "./bridge/window";
import { rendersInSoftware } from "./bridge";
import { CALM_CLASS, prefersReducedMotion, wantsCalmMotion } from "./motion";

// The window grows to the console while React renders it, so the page is laid out once, at full size.
setToolbarExpanded(true, TOOLBAR_BAR_HEIGHT);

if (wantsCalmMotion({ rendersInSoftware: rendersInSoftware(), prefersReducedMotion: prefersReducedMotion() })) {
  document.documentElement.classList.add(CALM_CLASS);
}

function start(startNotice: string | null): void {
  // One console per page load; it lives as long as the page. Its key pairs are made once the dashboard
  // is on screen rather than ahead of it.
  const console = createConsole({ scheduleIdentity: afterNextPaint });
  window.addEventListener("pagehide", () => console.close());
  // Painted in software, the page's glow and the deck's sweep cost the first frame about a tenth of
  // its time; they only decorate, so they start with the second.
  afterNextPaint(() => document.documentElement.classList.add("decorated"));

  createRoot(document.getElementById("root")!).render(
    <React.StrictMode>
      <App console={console} account={accountService()} expandedBeforeRender startNotice={startNotice} />
    </React.StrictMode>,
  );
}

// The core's copy of the stored settings is newer than local storage after a crash: it is put back
// before the console or the account service read anything.
function pageLocalStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

const local = pageLocalStorage();
const restored = local
  ? restoreDurableStorage(local, durableKeys(accountBuildConfig() !== undefined))
  : Promise.resolve(null);
void restored.catch(() => null).then(start);
