import React from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { accountService } from "./account";
import { afterNextPaint } from "./afterPaint";
import { App } from "./App";
import { createConsole } from "./console/console";
import { setToolbarExpanded, TOOLBAR_BAR_HEIGHT } from "./bridge/window";

// The window grows to the console while React renders it, so the page is laid out once, at full size.
setToolbarExpanded(true, TOOLBAR_BAR_HEIGHT);

// One console per page load; it lives as long as the page. Its key pairs are made once the dashboard
// is on screen rather than ahead of it.
const console = createConsole({ scheduleIdentity: afterNextPaint });
window.addEventListener("pagehide", () => console.close());

createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App console={console} account={accountService()} expandedBeforeRender />
  </React.StrictMode>,
);
