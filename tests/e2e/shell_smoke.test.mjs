// The shell as a user meets it: the page served from the app's own origin, its bridge to the core,
// the window sizes the page asks for, the navigation guard, the drag region, and a clean exit that
// keeps the page's local storage.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { APP_ORIGIN, fakeBrowser, START_URL, startApp, waitFor, xInput } from "./harness.mjs";

// The screen of tests/env/with-services.sh is 1920 x 1080 at scale 1.
const EXPANDED = { width: 1600, height: 980 };

// A loopback web server that records every request it gets: the page must never reach it.
async function startRecordingServer() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.end("<html><body>outside</body></html>");
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { requests, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Puts a link where a click reaches it even with the window folded to its toolbar row, and clicks it
// as the user would.
async function clickLink(app, href, target) {
  const centre = await app.evaluate(
    (url, linkTarget) => {
      const link = Object.assign(document.createElement("a"), { id: "e2e-link", href: url, target: linkTarget });
      link.textContent = "outside";
      link.addEventListener("click", () => (link.dataset.clicked = "yes"));
      link.style.cssText = "position:fixed;left:200px;top:8px;z-index:9999;padding:4px;background:#fff";
      document.body.append(link);
      const box = link.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    },
    href,
    target,
  );
  await app.click(centre.x, centre.y);
  await waitFor(() => app.evaluate(() => document.getElementById("e2e-link")?.dataset.clicked === "yes"), {
    what: "the click to reach the link",
  });
}

async function waitForWindowSize(app, size) {
  return waitFor(
    () => {
      const { width, height } = app.windowGeometry();
      return width === size.width && height === size.height && { width, height };
    },
    { what: `a ${size.width} x ${size.height} window (now ${JSON.stringify(app.windowGeometry())})` },
  );
}

// Presses the real pointer at `from` (window pixels), drags it by `delta` and releases it: a move or
// resize the window manager carries out follows only the real pointer.
async function dragWithPointer(app, from, delta) {
  const pressesSeen = () => app.evaluate(() => window.__e2ePresses ?? 0);
  await app.evaluate(() => {
    if (window.__e2ePresses !== undefined) return;
    window.__e2ePresses = 0;
    document.addEventListener("mousedown", () => window.__e2ePresses++, true);
  });
  const presses = await pressesSeen();
  const start = app.windowGeometry();
  xInput.moveTo(start.x + from.x, start.y + from.y);
  xInput.down();
  try {
    // The page hands the press to the shell, which asks the window manager: only then may the pointer move.
    await waitFor(async () => (await pressesSeen()) > presses, { what: "the page to see the press" });
    await sleep(200);
    const steps = 5;
    for (let step = 1; step <= steps; step++) {
      xInput.moveTo(start.x + from.x + (delta.x * step) / steps, start.y + from.y + (delta.y * step) / steps);
      await sleep(30);
    }
  } finally {
    xInput.up();
  }
  await sleep(300);
  return { before: start, after: app.windowGeometry() };
}

describe("the running app", () => {
  let app;
  let browser;

  before(async () => {
    browser = fakeBrowser();
    app = await startApp({ env: { BROWSER: browser.program } });
  });
  after(async () => {
    if (app) assert.deepEqual(await app.stop(), { code: 0, signal: null });
  });

  test("serves its page from its own origin with the security policy in the page", async () => {
    assert.equal(await app.evaluate("location.href"), START_URL);
    assert.equal(await app.evaluate("location.origin"), APP_ORIGIN);
    const policy = await app.evaluate(`document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content`);
    assert.ok(policy, "the page has a Content-Security-Policy meta tag");
    assert.ok(
      policy.startsWith("default-src 'self'; img-src 'self' data: https:; script-src 'self'; style-src 'self' 'unsafe-inline'; "),
      policy,
    );
    const connect = /connect-src ([^;]*)/.exec(policy)?.[1].split(" ");
    assert.deepEqual(connect.slice(0, 5), [
      "'self'",
      "http://localhost:11434",
      "http://localhost:1234",
      "http://localhost:8000",
      "http://localhost:7860",
    ]);
    assert.match(connect[5], /^https:\/\/\*\.[a-z0-9.-]+$/, "the account service's subdomains");
    // No provider's origin: only the core calls the providers.
    assert.equal(connect.length, 6, connect.join(" "));
  });

  test("the page's connections are held to the policy", async () => {
    const server = await startRecordingServer();
    try {
      const outcome = await app.evaluate(
        (url) =>
          new Promise((done) => {
            let violated = null;
            document.addEventListener("securitypolicyviolation", (event) => (violated = event.violatedDirective), { once: true });
            const request = new XMLHttpRequest();
            request.open("GET", url);
            request.onload = () => done({ loaded: true, violated });
            request.onerror = () => setTimeout(() => done({ loaded: false, violated }), 50);
            request.send();
          }),
        `${server.url}/xhr`,
      );
      assert.deepEqual(outcome, { loaded: false, violated: "connect-src" });
      assert.deepEqual(server.requests, []);
    } finally {
      server.close();
    }
  });

  test("the page expands the window to the screen as soon as it has loaded", async () => {
    await waitForWindowSize(app, EXPANDED);
    assert.deepEqual(await app.evaluate("[innerWidth, innerHeight]"), [EXPANDED.width, EXPANDED.height]);
    await app.screenshot("shell-expanded");
  });

  test("set_toolbar_expanded sizes the window from the screen it is on", async () => {
    const cases = [
      { args: { expanded: false }, size: { width: 1600, height: 48 } },
      { args: { expanded: false, collapsedHeight: 52.3 }, size: { width: 1600, height: 53 } },
      { args: { expanded: true, collapsedHeight: 52.3 }, size: EXPANDED },
    ];
    for (const { args, size } of cases) {
      assert.deepEqual(await app.invoke("set_toolbar_expanded", args), { ok: null }, JSON.stringify(args));
      await waitForWindowSize(app, size);
    }
  });

  test("the bridge carries calls to the core and its answers back", async () => {
    assert.deepEqual(await app.invoke("default_blocked_ports"), { ok: [22, 23, 25, 465, 587, 3389, 6667, 6697] });
    assert.deepEqual(await app.invoke("nope"), { error: "Command nope not found" });
    assert.deepEqual(await app.invoke("set_toolbar_expanded", {}), {
      error: "command set_toolbar_expanded missing required key expanded",
    });
  });

  test("argument text the reader refuses fails the call as the terminal bus does, and the app serves on", async () => {
    const raw = (command, argsJson) =>
      app.evaluate(async (name, text) => JSON.parse(await window.__ombrixBridge.invoke(name, text)), command, argsJson);
    const refused = [
      ["{", "Invalid request: parse error"],
      ['{"port":1e400}', "Invalid request: number out of range"],
      ["[".repeat(100000) + "]".repeat(100000), "Invalid request: nesting deeper than 256 levels"],
    ];
    for (const [text, lead] of refused) {
      const answer = await raw("default_blocked_ports", text);
      assert.ok(answer.error?.startsWith(lead), `${text.slice(0, 20)} -> ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(await app.invoke("default_blocked_ports"), { ok: [22, 23, 25, 465, 587, 3389, 6667, 6697] });
  });

  describe("navigation away from the app's origin is refused", () => {
    let server;
    before(async () => (server = await startRecordingServer()));
    after(() => server.close());

    // Each way a page can try to leave; links for a new window go to the desktop's browser instead.
    const attempts = [
      {
        name: "assigning location.href",
        path: "/href",
        handedToBrowser: false,
        run: (app, url) => app.evaluate((href) => void (location.href = href), url),
      },
      { name: "clicking a link", path: "/link", handedToBrowser: false, run: (app, url) => clickLink(app, url, "") },
      {
        name: "clicking a target=_blank link",
        path: "/blank",
        handedToBrowser: true,
        run: (app, url) => clickLink(app, url, "_blank"),
      },
      {
        name: "window.open",
        path: "/open",
        handedToBrowser: true,
        run: (app, url) => app.evaluate((href) => void window.open(href), url),
      },
    ];

    for (const { name, path, handedToBrowser, run } of attempts) {
      test(name, async (t) => {
        t.after(() => app.evaluate(() => document.getElementById("e2e-link")?.remove()));
        const url = `${server.url}${path}`;
        await run(app, url);
        if (handedToBrowser) {
          await waitFor(() => browser.opened().includes(url), { what: `${url} handed to the desktop's browser` });
        } else {
          // Nothing positive to wait for: give a wrongly accepted navigation time to show.
          await sleep(1000);
          assert.ok(!browser.opened().includes(url), `${url} was handed to the browser`);
        }
        assert.equal(await app.evaluate("location.href"), START_URL);
        assert.deepEqual(await app.invoke("nope"), { error: "Command nope not found" });
        assert.deepEqual(
          (await app.pageTargets()).map((page) => page.url),
          [START_URL],
        );
        assert.deepEqual(server.requests, []);
      });
    }
  });

  test("dragging the toolbar moves the window; the resize grip and the page body do not", async () => {
    await waitForWindowSize(app, EXPANDED);
    const delta = { x: 100, y: 100 };

    const toolbar = await dragWithPointer(app, { x: 300, y: 20 }, delta);
    await app.screenshot("shell-after-toolbar-drag");
    assert.ok(toolbar.after.x - toolbar.before.x > delta.x / 2, `moved right: ${JSON.stringify(toolbar)}`);
    assert.ok(toolbar.after.y - toolbar.before.y > delta.y / 2, `moved down: ${JSON.stringify(toolbar)}`);
    assert.equal(toolbar.after.width, EXPANDED.width);

    const grip = await dragWithPointer(app, await app.centreOf("[data-ombrix-no-drag]"), { x: -100, y: 50 });
    assert.deepEqual([grip.after.x, grip.after.y], [grip.before.x, grip.before.y], "the grip does not move the window");
    assert.ok(grip.after.width < grip.before.width - 50, `the grip resizes from the right edge: ${JSON.stringify(grip)}`);
    assert.equal(grip.after.height, grip.before.height);

    const body = await dragWithPointer(app, { x: 300, y: 500 }, delta);
    assert.deepEqual(body.after, body.before, "outside the drag region nothing moves");
  });
});

describe("ending the app", () => {
  test("Ctrl+Q in the window ends it with status 0", async () => {
    const app = await startApp();
    try {
      xInput.key(app.windowId(), "ctrl+q");
      const status = await Promise.race([app.exited, sleep(10_000).then(() => "still running")]);
      assert.deepEqual(status, { code: 0, signal: null });
    } finally {
      await app.stop();
    }
  });

  test("SIGTERM ends it with status 0 and keeps what the page just wrote to local storage", async () => {
    const marker = randomUUID();
    const first = await startApp();
    try {
      await first.evaluate((value) => localStorage.setItem("ombrix.e2e.marker", value), marker);
    } finally {
      assert.deepEqual(await first.stop(), { code: 0, signal: null });
    }
    const second = await startApp();
    try {
      assert.equal(await second.evaluate(() => localStorage.getItem("ombrix.e2e.marker")), marker);
    } finally {
      assert.deepEqual(await second.stop(), { code: 0, signal: null });
    }
  });
});
