// Figures of streamed answers in the real app, against substitute servers on loopback (run it through
// scripts/bench.sh). The program is the loopback build (tests/CMakeLists.txt), whose hosted strips
// reach servers on fixed loopback ports; the page is the real console with STREAM ANSWERS on.
//
//   a. Added latency: the substitute server writes the first piece of a stream's body -> the page's
//      bridge delivers the event made from it, parsed (the `onEvent` listener given to the shim's invoke). Both ends read `performance.timeOrigin +
//      performance.now()`: each is the system's wall clock at its time origin plus a monotonic clock
//      since, so the two count from the same epoch on one machine; what separates them is how each
//      rounded its time origin and the monotonic clocks' drift since. The bench measures that
//      offset (page minus node, through DevTools round trips, bounded by half the shortest round
//      trip) and prints it beside the figure, uncorrected.
//   b. Six streams at once, 50 deltas/s each, through the console's strips: the renderer's main
//      thread work per frame. Qt WebEngine's Chromium has no long-animation-frame API, so the bench
//      records a DevTools trace ("toplevel" and the timeline's frame events) and, on the renderer's
//      main thread, sums the CPU time (the trace's thread time) of the top-level tasks (every task the
//      thread runs: IPC and event delivery, timers, the console's frame callbacks, React's render,
//      style, layout, paint) that start between one BeginMainThreadFrame and the next. The figure is
//      the median of those sums over the frames of the busy window. Their wall-clock time is printed
//      beside it: on 2 shared cores, with the compositor, the window's drawing and the servers busy
//      too, it adds the time the thread waited for a core, which moves with the machine. Every delta carries its sequence number; each strip's
//      final text must be all of them in order. A second pass, the same six streams again, also says
//      where the time goes and watches every text each strip shows on the way: each must be a start
//      of the whole (nothing lost, nothing reordered). That watcher reads every strip's text after
//      every frame, work of the bench's own on the page's thread, so the figure's pass runs without it.
//   c. A real click (DevTools mouse input) on a strip's KILL -> the runtime sees the stream's
//      connection closed: the page stamps the click as its listener sees it (capture phase, before the
//      console's own handler), the server stamps the socket's close, both in epoch ms.
import { setTimeout as sleep } from "node:timers/promises";

import { clickSelector, clickText, readStrip, waitForStrip } from "../tests/e2e/console_page.mjs";
import { waitFor } from "../tests/e2e/harness.mjs";
import { pickOnly, startSixChannels, STRIPS } from "../tests/e2e/six_channels.mjs";
import { loadAverage, median, print } from "./figures.mjs";

const LATENCY_RUNS = 60;
const KILL_RUNS = 24;
const SIX_SECONDS = 6;
const DELTAS_PER_SECOND = 50;
const TARGETS = { addedLatencyMs: 2, frameWorkMs: 8, killToCloseMs: 50 };

// A text of `count` pieces of equal length, each naming its place: the server sends one per delta.
const numbered = (count) => Array.from({ length: count }, (_, at) => `n${String(at).padStart(5, "0")} `).join("");

// What every server answers while set; otherwise it echoes the task.
let numberedAnswer;

// Page clock minus node clock, from the round trip with the shortest time of 30.
async function clockOffset(app) {
  let best;
  for (let run = 0; run < 30; run++) {
    const sent = performance.timeOrigin + performance.now();
    const page = await app.evaluate(() => performance.timeOrigin + performance.now());
    const back = performance.timeOrigin + performance.now();
    if (!best || back - sent < best.rtt) best = { rtt: back - sent, offset: page - (sent + back) / 2 };
  }
  return best;
}

async function addedLatency(app, server) {
  server.setStream({ deltas: 3, delayMs: 20 });
  const model = "tiny-model";
  const added = [];
  for (let run = 0; run < LATENCY_RUNS; run++) {
    const before = server.streams.length;
    const firstEventAt = await app.evaluate(
      (argsJson) =>
        new Promise((done, failed) => {
          let first;
          const call = window.__ombrixBridge.invoke("dispatch_local_stream", argsJson, () => {
            first ??= performance.timeOrigin + performance.now();
          });
          call.then(() => done(first), failed);
        }),
      JSON.stringify({ channel: "ollama", port: server.port, model, prompt: `latency ${run}`, maxTokens: 64, customBlocklist: [] }),
    );
    const stream = server.streams[before];
    added.push(firstEventAt - stream.firstByteAt);
  }
  return added;
}

// Starts a trace of the renderer, runs `work`, and answers the trace's events.
// The figure's trace records only the top-level tasks and the frame events; the timeline's own
// events (FunctionCall with its stack, Layout, ...) cost the renderer time of their own, so they are
// recorded in a second pass that only says where the time goes.
const LIGHT_TRACE = ["toplevel", "disabled-by-default-devtools.timeline.frame", "__metadata"];
const DETAILED_TRACE = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline.frame", "__metadata"];

async function traced(app, categories, work) {
  const events = [];
  const stopData = app.session.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((done) => {
    const stop = app.session.on("Tracing.tracingComplete", () => {
      stop();
      done();
    });
  });
  await app.session.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: categories },
  });
  const result = await work();
  await app.session.send("Tracing.end");
  await complete;
  stopData();
  return { events, result };
}

// Sums, per frame of the renderer's main thread, the top-level tasks that started in it.
function workPerFrame(events, fromUs, toUs) {
  const mainThread = events.find((event) => event.name === "thread_name" && event.args?.name === "CrRendererMain");
  if (!mainThread) throw new Error("the trace has no renderer main thread");
  const onMain = events.filter((event) => event.pid === mainThread.pid && event.tid === mainThread.tid && event.ts >= fromUs && event.ts <= toUs);
  const frames = onMain.filter((event) => event.name === "BeginMainThreadFrame").map((event) => event.ts).sort((a, b) => a - b);
  const tasks = onMain.filter((event) => event.ph === "X" && event.cat.split(",").includes("toplevel") && /RunTask$/.test(event.name));
  const sums = new Array(Math.max(0, frames.length - 1)).fill(0);
  const cpu = new Array(sums.length).fill(0);
  for (const task of tasks) {
    let low = 0;
    let high = frames.length - 1;
    if (task.ts < frames[0] || task.ts >= frames[high]) continue;
    while (high - low > 1) {
      const middle = (low + high) >> 1;
      if (frames[middle] <= task.ts) low = middle;
      else high = middle;
    }
    sums[low] += (task.dur ?? 0) / 1000;
    cpu[low] += (task.tdur ?? 0) / 1000;
  }
  // Where the time went: the timeline's own events on the thread, by name (nested ones overlap).
  const byName = {};
  for (const event of onMain) {
    if (event.ph === "X" && event.cat.includes("devtools.timeline") && event.dur) byName[event.name] = (byName[event.name] ?? 0) + event.dur / 1000;
  }
  const spans = Math.max(1, sums.length);
  const breakdown = Object.entries(byName)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 6)
    .map(([name, ms]) => `${name} ${(ms / spans).toFixed(2)}`)
    .join(", ");
  return { sums, cpu, tasks: tasks.length, breakdown, intervals: frames.slice(1).map((at, index) => (at - frames[index]) / 1000) };
}

async function sixStreams(app, servers, categories, { watchTexts }) {
  const count = SIX_SECONDS * DELTAS_PER_SECOND;
  const whole = numbered(count);
  numberedAnswer = whole;
  for (const server of Object.values(servers)) server.setStream({ deltas: count, delayMs: 1000 / DELTAS_PER_SECOND });
  await pickOnly(app, Object.keys(STRIPS));
  const streamsBefore = Object.fromEntries(Object.entries(servers).map(([name, server]) => [name, server.streams.length]));
  const shorts = Object.values(STRIPS).map(({ short }) => short);
  // Every text each strip shows, as the page draws it (a MutationObserver's records, after the frame).
  await app.evaluate((names, watch) => {
    window.__shown = Object.fromEntries(names.map((name) => [name, []]));
    if (!watch) {
      window.__shownObserver = { disconnect: () => undefined };
      return;
    }
    window.__shownObserver = new MutationObserver(() => {
      for (const name of names) {
        const text = document.querySelector(`section[aria-label="${name}"] [data-testid="output"]`)?.textContent ?? "";
        const list = window.__shown[name];
        if (list.at(-1) !== text) list.push(text);
      }
    });
    window.__shownObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, shorts, watchTexts);
  const { events, result: window_ } = await traced(app, categories, async () => {
    await app.evaluate(() => {
      const area = document.querySelector('textarea[aria-label="Task"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "count out loud");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await sleep(50);
    await clickText(app, "button", "SEND");
    // The busy window: from the first delta everywhere to the last, in the trace's microseconds
    // (the trace clock is the monotonic one; the page's performance.now() is not, so the window is
    // found from the trace's own events below).
    // Waiting on the servers, not the page: reading the strips while they stream is work on the page's
    // thread, which would count in its frames.
    await waitFor(() => Object.entries(servers).every(([name, server]) => server.streams.slice(streamsBefore[name]).some((record) => record.endedAt !== undefined)), {
      what: "every server to end its stream",
      timeoutMs: (SIX_SECONDS + 20) * 1000,
    });
    for (const [name, { short }] of Object.entries(STRIPS)) {
      await waitFor(async () => (await readStrip(app, short)).output === whole, { what: `${name} to end`, timeoutMs: (SIX_SECONDS + 20) * 1000 }).catch(
        async (error) => {
          const strip = await readStrip(app, short);
          throw new Error(`${error.message}: ${strip.status}, ${strip.tokens} tokens, ending …${strip.output?.slice(-60)}`);
        },
      );
    }
  });
  void window_;
  numberedAnswer = undefined;
  const shown = await app.evaluate(() => {
    window.__shownObserver.disconnect();
    return window.__shown;
  });
  const faults = [];
  for (const short of shorts) {
    const final = (await readStrip(app, short)).output;
    if (final !== whole) faults.push(`${short} ended with ${JSON.stringify(final?.slice(-40))}`);
    if (!watchTexts) continue;
    const texts = shown[short].map((text) => (text.endsWith("▍") ? text.slice(0, -1) : text)).filter((text) => text.startsWith("n0"));
    if (texts.at(-1) !== whole) faults.push(`${short} ended with ${JSON.stringify(texts.at(-1)?.slice(-40))}`);
    const wrong = texts.find((text) => !whole.startsWith(text));
    if (wrong !== undefined) faults.push(`${short} showed text out of order or with a gap: …${JSON.stringify(wrong.slice(-40))}`);
  }
  // The busy window in trace time: the main-thread frames while deltas arrived (after the first second,
  // before the last), so start-up and the tail of the slowest stream do not count.
  const frames = events.filter((event) => event.name === "BeginMainThreadFrame").map((event) => event.ts).sort((a, b) => a - b);
  const from = frames[0] + 1_000_000;
  const to = frames[0] + (SIX_SECONDS - 0.5) * 1_000_000;
  const perFrame = workPerFrame(events, from, to);
  return { ...perFrame, faults, steps: watchTexts ? Math.min(...shorts.map((short) => shown[short].length)) : undefined };
}

// The periodic detection of local runtimes (every 20 s) makes a channel whose runtime has models active
// again by itself, so a killed strip may come back LIVE before the bench revives it: the bench records
// every status the strip shows, to see KILLED even when it was brief, and revives only a strip that is
// still killed.
async function watchStatuses(app, short) {
  await app.evaluate((name) => {
    window.__statuses = [];
    window.__statusObserver?.disconnect();
    const strip = document.querySelector(`section[aria-label="${name}"]`);
    window.__statusObserver = new MutationObserver(() => {
      const status = strip.querySelector('[data-testid="status"]')?.textContent.trim();
      if (status !== undefined && window.__statuses.at(-1) !== status) window.__statuses.push(status);
    });
    window.__statusObserver.observe(strip, { subtree: true, childList: true, characterData: true });
  }, short);
}

async function reviveWhileKilled(app, short, label) {
  const switchLabel = () =>
    app.evaluate((name) => document.querySelector(`section[aria-label="${name}"] button[role="switch"]`)?.getAttribute("aria-label"), short);
  await waitFor(
    async () => {
      if ((await switchLabel()) === `Revive ${label}`) {
        // A detection pass may turn the switch between the read and the click; the next round sees it.
        await clickSelector(app, `button[aria-label="Revive ${label}"]`).catch(() => undefined);
        return false;
      }
      return (await switchLabel()) === `Kill ${label}` && (await readStrip(app, short)).status === "LIVE";
    },
    { what: `${short} LIVE again`, timeoutMs: 15_000, intervalMs: 100 },
  );
}

async function killToClose(app, server) {
  numberedAnswer = numbered(400);
  server.setStream({ deltas: 400, delayMs: 20 });
  await pickOnly(app, ["ollama"]);
  const short = STRIPS.ollama.short;
  await app.evaluate(() => {
    window.__killClicks = [];
    window.addEventListener(
      "click",
      (event) => {
        if (event.target.closest?.('button[aria-label="Kill OLLAMA"]')) window.__killClicks.push(performance.timeOrigin + performance.now());
      },
      { capture: true },
    );
  });
  await watchStatuses(app, short);
  const gaps = [];
  for (let run = 0; run < KILL_RUNS; run++) {
    const cutBefore = server.cutStreams.length;
    const streamsBefore = server.streams.length;
    await app.evaluate((text) => {
      const area = document.querySelector('textarea[aria-label="Task"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, text);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    }, `run ${run}`);
    await sleep(20);
    await clickText(app, "button", "SEND");
    // This run's stream, not what the strip still shows of the last one.
    await waitFor(() => server.streams.length > streamsBefore && server.streams.at(-1).firstByteAt !== undefined, { what: `run ${run}'s stream` });
    await waitForStrip(app, short, (strip) => strip.output?.endsWith("▍") && strip.output.length > 20, "text so far");
    const clicksBefore = await app.evaluate(() => {
      window.__statuses = [];
      return window.__killClicks.length;
    });
    await clickSelector(app, 'button[aria-label="Kill OLLAMA"]');
    await waitFor(() => server.cutStreams.length > cutBefore, { what: "the runtime to see the close" });
    const clickedAt = await app.evaluate((before) => (window.__killClicks.length > before ? window.__killClicks.at(-1) : null), clicksBefore);
    if (clickedAt === null) throw new Error(`run ${run}: the stream was cut but the click never reached KILL`);
    gaps.push(server.cutStreams.at(-1).epochMs - clickedAt);
    await waitFor(() => app.evaluate(() => window.__statuses.includes("KILLED")), { what: `${short}: KILLED` }).catch(async (error) => {
      const strip = await readStrip(app, short);
      const seen = await app.evaluate(() => window.__statuses);
      throw new Error(`${error.message} (run ${run}: ${strip.status}, statuses seen ${JSON.stringify(seen)}, output ending …${strip.output?.slice(-40)})`);
    });
    await reviveWhileKilled(app, short, "OLLAMA");
  }
  await app.evaluate(() => window.__statusObserver.disconnect());
  return gaps;
}

async function main() {
  console.log(`stream page bench (load average ${loadAverage()})`);
  const { app, servers, close } = await startSixChannels((name) => ({ answer: (prompt) => numberedAnswer ?? `${name} heard: ${prompt}` }));
  try {

    const offset = await clockOffset(app);
    const added = await addedLatency(app, servers.ollama);
    print(`server's first byte -> page's event, median of ${added.length}`, median(added), "ms", TARGETS.addedLatencyMs);
    console.log(
      `  min ${Math.min(...added).toFixed(3)} ms, max ${Math.max(...added).toFixed(3)} ms; page clock - node clock ${offset.offset.toFixed(3)} ± ${(offset.rtt / 2).toFixed(3)} ms (not subtracted)`,
    );

    const six = await sixStreams(app, servers, LIGHT_TRACE, { watchTexts: false });
    print(`six streams at 50 deltas/s: main-thread work per frame, median of ${six.cpu.length}`, median(six.cpu), "ms", TARGETS.frameWorkMs);
    const sorted = [...six.cpu].sort((a, b) => a - b);
    console.log(
      `  (the thread's own CPU time) p90 ${sorted[Math.floor(sorted.length * 0.9)].toFixed(3)} ms, max ${sorted.at(-1).toFixed(3)} ms; frame interval median ${median(six.intervals).toFixed(1)} ms; ${six.tasks} main-thread tasks`,
    );
    console.log(`  the same tasks' wall-clock time, the thread's waits for a core included: median ${median(six.sums).toFixed(3)} ms a frame`);
    console.log(six.faults.length === 0 ? "  every strip's final text whole and in order: yes" : `  LOST OR REORDERED: ${six.faults.join("; ")}`);
    const detailed = await sixStreams(app, servers, DETAILED_TRACE, { watchTexts: true });
    console.log(`  again with the timeline's events and every text watched: median ${median(detailed.sums).toFixed(3)} ms a frame, of which (nested events overlap, ms):`);
    console.log(`    ${detailed.breakdown}`);
    console.log(
      detailed.faults.length === 0
        ? `  every text each strip showed was a start of the whole (fewest texts one strip showed: ${detailed.steps}): yes`
        : `  LOST OR REORDERED: ${detailed.faults.join("; ")}`,
    );

    const gaps = await killToClose(app, servers.ollama);
    print(`click on KILL -> runtime sees the close, median of ${gaps.length}`, median(gaps), "ms", TARGETS.killToCloseMs);
    console.log(`  min ${Math.min(...gaps).toFixed(1)} ms, max ${Math.max(...gaps).toFixed(1)} ms`);
    console.log(`load average after: ${loadAverage()}`);
  } finally {
    await close();
  }
}

await main();
