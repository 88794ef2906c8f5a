// The accessibility audit: the standard engine run inside the app's window on the page as it is.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { ROOT } from "./harness.mjs";

const AXE_SOURCE = readFileSync(createRequire(join(ROOT, "ui", "package.json")).resolve("axe-core/axe.min.js"), "utf8");
const BLOCKING = new Set(["serious", "critical"]);

// Runs the audit on the page as it is now; answers the blocking violations, one line per element.
export async function audit(app) {
  const installed = await app.evaluate(() => typeof window.axe !== "undefined");
  if (!installed) {
    const { exceptionDetails } = await app.session.send("Runtime.evaluate", { expression: AXE_SOURCE });
    assert.equal(exceptionDetails, undefined, "the audit engine loads");
  }
  const violations = await app.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(" ")} — ${n.failureSummary.replace(/\s+/g, " ").slice(0, 220)}`),
    }));
  });
  return violations.filter((v) => BLOCKING.has(v.impact)).flatMap((v) => v.nodes.map((node) => `${v.impact} ${v.id} (${v.help}): ${node}`));
}
