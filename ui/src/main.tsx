import React from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { accountService } from "./account";
import { App } from "./App";
import { createConsole } from "./dispatch/console";

// One console per page load; it lives as long as the page.
const console = createConsole();
window.addEventListener("pagehide", () => console.close());

createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App console={console} account={accountService()} />
  </React.StrictMode>,
);
