// Soak runs of the real program under Xvfb, in the end-to-end harness's surroundings (private
// session bus with a keyring and the tests' notification server, fresh HOME and XDG folders):
//
//   bridge   100,000 bridge calls (PLIMO_SOAK_CALLS) mixed over every method family, up to 100 in
//            flight (PLIMO_SOAK_DEPTH), from the main window's page: every call answered exactly
//            once, every fetch and download ended by exactly one terminal event, and the shell's
//            resident memory after the run within 8 MiB of its level after the warm-up.
//   windows  1,000 open/close cycles of a content window (PLIMO_SOAK_CYCLES): the number of WebKit
//            helper processes does not grow, and the shell's resident memory ends within 10% of
//            its level after the first 50 cycles.
//
//   node soak/desktop.mjs [bridge] [windows]     (scripts/soak.sh sets the harness's environment)
import { readFileSync } from "node:fs";

import { Harness, descendants, sleep, until } from "../tests/e2e/support/harness.mjs";

const MiB = 1024 * 1024;

function setting(name, fallback) {
  const value = Number(process.env[name] ?? fallback);
  if (!Number.isInteger(value) || value <= 0) throw new Error(`${name} must be a positive whole number`);
  return value;
}

// ---------------------------------------------------------------------------------------------
// Processes and memory

function rssBytes(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) * 1024;
}

// The WebKit helper processes the shell started, with their resident memory.
function helpers(pid) {
  const found = [];
  for (const p of descendants(pid)) {
    try {
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      if (name.startsWith("WebKit")) found.push({ pid: p, name, rss: rssBytes(p) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The helper count once it has not changed for a second (a closed window's web process takes a
// moment to go), or the last count after ten seconds.
async function settledHelpers(pid) {
  let last = helpers(pid);
  let since = Date.now();
  const end = Date.now() + 10000;
  while (Date.now() < end && Date.now() - since < 1000) {
    await sleep(100);
    const now = helpers(pid);
    if (now.length !== last.length) since = Date.now();
    last = now;
  }
  return last;
}

const mib = (bytes) => (bytes / MiB).toFixed(1);

// The harness of the part that runs, torn down however the run ends.
let running = null;
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, async () => {
    await running?.tearDown();
    process.exit(1);
  });
}

async function startProgram(name) {
  const h = new Harness(name);
  running = h;
  try {
    await h.setUp();
    return { h, main: await h.startWithReadyMain() };
  } catch (e) {
    await h.tearDown();
    throw e;
  }
}

function verdict(name, ok) {
  console.log(`PASS/FAIL ${name}: ${ok ? "PASS" : "FAIL"}`);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// bridge

// A 1x1 PNG, and the same cut short (refused by the image check, so no clipboard program runs).
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const BROKEN_PNG = PNG.slice(0, 40);

// Runs in the page: the soak's own receiver and the call mix. Each call of run(n) makes n more
// calls, the call number carrying on from the last run, with `depth` in flight; it resolves
// when all n have been answered. Every reply and terminal event is counted per id.
function installDriver(E2E, { origin, png, brokenPng }) {
  const state = {
    next: 0,
    replies: new Map(),
    strayReplies: 0,
    terminals: new Map(),
    expectTerminal: new Set(),
    byMethod: {},
    byOutcome: {},
    waiting: new Map(),
  };
  const early = Array.isArray(window.__plimoPending) ? window.__plimoPending.slice() : [];
  function receive(m) {
    if (m && m.kind === "reply") {
      const seen = state.replies.get(m.id);
      if (seen === undefined) {
        state.strayReplies++;
        return;
      }
      state.replies.set(m.id, seen + 1);
      if (seen === 0) {
        const outcome = m.ok ? "ok" : `${m.error.code} ${m.error.message}`;
        const method = state.waiting.get(m.id);
        const key = `${method} → ${outcome}`;
        state.byOutcome[key] = (state.byOutcome[key] || 0) + 1;
        // A refused fetch or download has no terminal event to wait for.
        if (!m.ok && state.terminalOf.has(m.id)) state.expectTerminal.delete(state.terminalOf.get(m.id));
        const settle = state.settle.get(m.id);
        state.settle.delete(m.id);
        if (settle) settle();
      }
    } else if (m && m.kind === "event" && /\.(done|failed)$/.test(m.type) && m.data && typeof m.data.id === "string") {
      state.terminals.set(m.data.id, (state.terminals.get(m.data.id) || 0) + 1);
    }
  }
  state.settle = new Map();
  state.terminalOf = new Map();
  window.__plimoNative = { receive };
  window.__plimoPending = [];
  early.forEach(receive);

  const url = (n) => `${origin}/e2e/bytes?n=${n}`;
  // Every family, with arguments that need no person: no Save-As dialog is ever shown (the
  // entry named does not exist), the clipboard is only written every 500th image call, window
  // calls focus one content window or are refused, and downloads are rare (each one reveals its
  // file).
  const mix = [
    [8, () => ["shell.ready", {}]],
    [6, (i) => ["secure.set", { key: `soak.k${i % 40}`, value: `value ${i}` }]],
    [6, (i) => ["secure.get", { key: `soak.k${i % 40}` }]],
    [3, (i) => ["secure.delete", { key: `soak.k${(i * 7) % 40}` }]],
    [6, (i) => ["cache.fetch", { ns: "soak", key: `f${i % 24}`, id: `c${i}`, url: url(2000 + (i % 24)) }]],
    [2, (i) => ["cache.fetch.cancel", { id: `c${i - 1}` }]],
    [5, () => ["cache.list", { ns: "soak" }]],
    [4, (i) => ["cache.read", { ns: "soak", key: `f${i % 24}`, offset: i % 100, length: 512 }]],
    [3, (i) => ["cache.pin", { ns: "soak", keys: [`f${i % 24}`, `f${(i + 1) % 24}`] }]],
    [2, (i) => ["cache.remove", { ns: "soak", keys: [`f${(i * 5) % 24}`] }]],
    [1, () => ["cache.clear", { ns: "soak-empty" }]],
    [4, () => ["cache.usage", {}]],
    [1, (i, n) => (n % 20 === 0
      ? ["files.download", { id: `d${n}`, url: url(1000), name: "soak.bin" }]
      : ["files.download.cancel", { id: `d${n - n % 20}` }])],
    [4, (i) => ["files.save", { ns: "soak", key: `never-fetched-${i % 10}`, name: "x.bin" }]],
    [2, () => ["files.save", { ns: "Not A Namespace", key: "k" }]],
    [3, (i, n) => ["clipboard.image", { png: n % 500 === 0 ? png : brokenPng }]],
    [2, (i, n) => (n % 100 === 0 ? ["window.open", { key: "soak", route: "#/soak", title: "soak" }]
      : ["window.open", { key: "soak", route: "no route" }])],
    [2, () => ["window.close", {}]],
    [4, () => ["notification.permission", {}]],
    [2, () => ["notification.request", {}]],
    [3, (i) => ["notification.show", { tag: `soak-${i % 5}`, title: "soak", body: `call ${i}` }]],
    [2, () => ["soak.unknown", {}]],
  ];
  // Calls of each entry so far, for the entries that do something only now and then.
  const made = mix.map(() => 0);
  const table = [];
  mix.forEach(([weight], at) => { for (let k = 0; k < weight; k++) table.push(at); });

  function call(i) {
    const at = table[(i * 7919) % table.length];
    const [method, args] = mix[at][1](i, made[at]++);
    const id = `s${i}`;
    state.replies.set(id, 0);
    state.waiting.set(id, method);
    state.byMethod[method] = (state.byMethod[method] || 0) + 1;
    // The fetch's and download's own ids are what their events carry.
    if (method === "cache.fetch" || method === "files.download") {
      state.expectTerminal.add(args.id);
      state.terminalOf.set(id, args.id);
    }
    const promise = new Promise((resolve) => state.settle.set(id, resolve));
    window.__plimoShell.post({ id, method, args });
    return promise;
  }

  state.run = (n, depth) => new Promise((resolve) => {
    const last = state.next + n;
    let answered = 0;
    const started = Date.now();
    function start() {
      if (state.next >= last) return;
      const i = state.next++;
      call(i).then(() => {
        answered++;
        if (answered === n) resolve({ ms: Date.now() - started });
        else start();
      });
    }
    for (let k = 0; k < depth; k++) start();
  });

  // Replies answered more than once or not at all, terminal events missing or repeated. Fetch and
  // download ids are mapped back to the call that started them through `expectTerminal`.
  state.report = () => {
    let unanswered = 0, repeated = 0;
    for (const count of state.replies.values()) {
      if (count === 0) unanswered++;
      if (count > 1) repeated++;
    }
    let terminalMissing = 0, terminalRepeated = 0;
    for (const id of state.expectTerminal) {
      const n = state.terminals.get(id) || 0;
      if (n === 0) terminalMissing++;
      if (n > 1) terminalRepeated++;
    }
    return {
      calls: state.replies.size, unanswered, repeated, stray: state.strayReplies,
      terminalsExpected: state.expectTerminal.size, terminalMissing, terminalRepeated,
      byMethod: state.byMethod, byOutcome: state.byOutcome,
    };
  };
  window.__soak = state;
  return table.length;
}

async function bridgeSoak() {
  const calls = setting("PLIMO_SOAK_CALLS", 100000);
  const depth = setting("PLIMO_SOAK_DEPTH", 100);
  const warmup = Math.min(10000, Math.floor(calls / 10));
  const chunk = 5000;
  const { h, main } = await startProgram("soak-bridge");
  try {
    const pid = h.programPid();
    await main.run(installDriver, { origin: h.origin, png: PNG, brokenPng: BROKEN_PNG });
    const runCalls = (n) => main.run((E2E, { n, depth }) => window.__soak.run(n, depth), { n, depth }, { timeout: 600000 });
    console.log(`bridge: ${calls} calls at up to ${depth} in flight; resident memory of the shell at start ${mib(rssBytes(pid))} MiB`);
    await runCalls(warmup);
    await sleep(2000);
    const atWarmup = rssBytes(pid);
    console.log(`bridge: after the warm-up (${warmup} calls): RSS ${mib(atWarmup)} MiB`);
    let done = warmup;
    const started = Date.now();
    while (done < calls) {
      const n = Math.min(chunk, calls - done);
      await runCalls(n);
      done += n;
      if (done % 10000 === 0 || done === calls) {
        const rate = ((done - warmup) * 1000 / (Date.now() - started)).toFixed(0);
        console.log(`bridge: ${done} calls, RSS ${mib(rssBytes(pid))} MiB, ${rate} calls/s`);
      }
    }
    // Fetches and downloads started last end shortly after their replies.
    await sleep(3000);
    const report = await until(async () => {
      const r = await main.run(() => window.__soak.report());
      return r.terminalMissing === 0 ? r : undefined;
    }, { timeout: 60000, every: 1000, what: "the last terminal events" }).catch(async () => main.run(() => window.__soak.report()));
    const atEnd = rssBytes(pid);
    const growth = atEnd - atWarmup;
    console.log("bridge: calls by method:");
    for (const [method, n] of Object.entries(report.byMethod).sort()) console.log(`  ${method}: ${n}`);
    console.log("bridge: replies by method and outcome:");
    for (const [what, n] of Object.entries(report.byOutcome).sort()) console.log(`  ${what}: ${n}`);
    console.log(`bridge: ${report.calls} calls: ${report.unanswered} unanswered, ${report.repeated} answered more than once, ` +
      `${report.stray} replies to no call; ${report.terminalsExpected} fetches and downloads started: ` +
      `${report.terminalMissing} without a terminal event, ${report.terminalRepeated} with more than one`);
    console.log(`bridge: RSS after the warm-up ${mib(atWarmup)} MiB, at the end ${mib(atEnd)} MiB, growth ${mib(growth)} MiB (limit 8)`);
    const once = verdict("bridge: every call answered exactly once",
      report.calls === calls && report.unanswered === 0 && report.repeated === 0 && report.stray === 0 &&
      report.terminalMissing === 0 && report.terminalRepeated === 0);
    const memory = verdict("bridge: resident memory growth after warm-up under 8 MiB", growth < 8 * MiB);
    return once && memory;
  } finally {
    await h.tearDown();
  }
}

// ---------------------------------------------------------------------------------------------
// windows

async function windowSoak() {
  const cycles = setting("PLIMO_SOAK_CYCLES", 1000);
  const { h, main } = await startProgram("soak-windows");
  try {
    const pid = h.programPid();
    const call = (method, args) => main.run((E2E, { method, args }) => E2E.call(method, args, 60000), { method, args }, { timeout: 70000 });
    await main.run((E2E) => { E2E.install(); });
    const title = "soak-cycle";
    const gone = () => until(async () => (await h.windowsTitled(title)).length === 0, { timeout: 30000, what: "the content window to go" });
    const curve = [];
    const sample = async (cycle) => {
      const found = await settledHelpers(pid);
      const point = { cycle, rss: rssBytes(pid), helpers: found.length, helperRss: found.reduce((s, p) => s + p.rss, 0) };
      curve.push(point);
      console.log(`windows: after ${String(cycle).padStart(4)} cycles: shell RSS ${mib(point.rss)} MiB, ` +
        `${point.helpers} WebKit helpers (${found.map((p) => p.name).sort().join(", ")}) with ${mib(point.helperRss)} MiB`);
    };
    await sample(0);
    const started = Date.now();
    for (let i = 1; i <= cycles; i++) {
      const key = `cycle-${i}`;
      const since = h.server.pages.length;
      const reply = await call("window.open", { key, route: `#/cycle/${i}`, title });
      if (!reply.ok) throw new Error(`window.open ${key}: ${JSON.stringify(reply)}`);
      const page = await h.server.waitForPage((p) => p.label === reply.value.id, { since, timeout: 60000, what: `content window ${key}` });
      // Half the windows close themselves, half go with the main window's window.reset.
      if (i % 2) {
        await page.run((E2E) => { E2E.later.push(() => window.__plimoShell.post({ id: "close", method: "window.close" })); });
      } else {
        const reset = await call("window.reset", {});
        if (!reset.ok) throw new Error(`window.reset: ${JSON.stringify(reset)}`);
      }
      await gone();
      if (i % 50 === 0) await sample(i);
    }
    const seconds = ((Date.now() - started) / 1000).toFixed(0);
    const first = curve.find((p) => p.cycle === Math.min(50, cycles)) ?? curve[0];
    const last = curve[curve.length - 1];
    const change = (last.rss - first.rss) / first.rss;
    console.log(`windows: ${cycles} cycles in ${seconds} s; shell RSS after ${first.cycle} cycles ${mib(first.rss)} MiB, ` +
      `at the end ${mib(last.rss)} MiB (${(change * 100).toFixed(1)}%); WebKit helpers ${first.helpers} then ${last.helpers}`);
    const helpersOk = verdict("windows: no growth in WebKit helper processes", last.helpers <= first.helpers);
    const memoryOk = verdict("windows: resident memory within 10% of its level after 50 cycles", change <= 0.10);
    return helpersOk && memoryOk;
  } finally {
    await h.tearDown();
  }
}

const parts = { bridge: bridgeSoak, windows: windowSoak };
const chosen = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(parts);
let ok = true;
for (const name of chosen) {
  if (!parts[name]) throw new Error(`no part ${name}: choose among ${Object.keys(parts).join(", ")}`);
  ok = (await parts[name]()) && ok;
}
process.exit(ok ? 0 : 1);
