// Benchmarks of the desktop program, run by bench/run-desktop.sh in a Release build:
//
//   bridge   2,000 sequential shell.ready calls from a real page (median and p99 per call) and
//            throughput with 100 calls in flight, each as a ratio to the floor measured in this
//            run: the faster of two bare WebKit mechanisms in bridge_floor. Plus what the
//            shell's own channel (its web-process extension and page end) and the thread hop
//            cost on their own.
//   large    calls carrying 1, 8 and 22 MiB of Base64 (time per call) and the UI process's resident
//            memory after them and 10 s idle, each as a ratio to a bare script message with reply
//            carrying the same payload (bridge_floor's large-reply).
//   startup  process start to the start page's first paint on screen, with a cold and with a warm
//            shader cache, and the resident memory of the whole process tree idle on the start
//            page, each as a ratio to a bare WebKitGTK window (bare_window) showing the same page,
//            started in turn with the shell.
//
// A summary table at the end gives every figure's ratio, its target and whether it is met.
//
// Every program runs like in the end-to-end tests (their harness sets up Xvfb, HOME and the XDG
// folders in a fresh temporary folder), on a private session bus of its own.
//
//   windows  the memory (PSS and RSS of the whole tree) one more content window costs, with 1, 2
//            and 4 open, as a ratio to a bare program's related view (bare_window --windows N).
//
//   node bench/desktop/bench.mjs [bridge] [large] [startup] [windows]
// Settings from the environment: PLIMO_BENCH_ROUNDS (10), PLIMO_BENCH_CALLS (2000),
// PLIMO_BENCH_DEPTH (100), PLIMO_BENCH_WARMUP (300 calls before every run),
// PLIMO_BENCH_FIRST_WARMUP (10000 calls of each mechanism before the first round), PLIMO_BENCH_STARTS (5),
// PLIMO_BENCH_LARGE_ROUNDS (5), PLIMO_BENCH_LARGE_CALLS (3 of each size per round),
// PLIMO_BENCH_JSON (a file for every figure as JSON), PLIMO_BENCH_CANDIDATE (the stamping build
// of another tree, measured in the same rounds, for trying a change).
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync, existsSync, mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import os from "node:os";

import { Harness, config, descendants, endTree, sleep } from "../../tests/e2e/support/harness.mjs";
import { BenchServer, APP_COLOUR } from "./server.mjs";

const START_PAGE_COLOUR = "F5F6F7";

function setting(name, fallback) {
  const value = Number(process.env[name] ?? fallback);
  if (!Number.isInteger(value) || value <= 0) throw new Error(`${name} must be a positive whole number`);
  return value;
}

function tool(name) {
  const path = process.env[name];
  if (!path || !existsSync(path)) throw new Error(`${name} must name a built program (run bench/run-desktop.sh)`);
  return path;
}

const plan = {
  rounds: setting("PLIMO_BENCH_ROUNDS", 10),
  calls: setting("PLIMO_BENCH_CALLS", 2000),
  depth: setting("PLIMO_BENCH_DEPTH", 100),
  warmup: setting("PLIMO_BENCH_WARMUP", 300),
  // The page's code takes thousands of calls to reach its final JIT tier; measured before that,
  // the shell's page (more code per call) came out some 30% slower than it runs for good.
  firstWarmup: setting("PLIMO_BENCH_FIRST_WARMUP", 10000),
  largeRounds: setting("PLIMO_BENCH_LARGE_ROUNDS", 5),
  largeCalls: setting("PLIMO_BENCH_LARGE_CALLS", 3),
};
const starts = setting("PLIMO_BENCH_STARTS", 5);
const programs = {
  shell: config.program,
  timed: tool("PLIMO_BENCH_TIMED"),
  floor: tool("PLIMO_BENCH_FLOOR"),
  watch: tool("PLIMO_BENCH_WATCH"),
  bare: tool("PLIMO_BENCH_BARE"),
  candidate: process.env.PLIMO_BENCH_CANDIDATE ? tool("PLIMO_BENCH_CANDIDATE") : null,
};

// ---------------------------------------------------------------------------------------------
// Processes

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.once("exit", (code) => resolve(code));
  });
}

// One program run's surroundings: the harness's display and folders, plus a private session bus.
class Session {
  constructor(name) {
    this.harness = new Harness(`bench-${name}`);
    this.children = [];
  }

  async open() {
    await this.harness.setUp();
    const bus = this.start("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { bare: true });
    this.busAddress = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("the session bus did not start")), 10000);
      bus.stdout.on("data", (d) => {
        text += d;
        if (text.includes("\n")) {
          clearTimeout(timer);
          resolve(text.split("\n")[0].trim());
        }
      });
    });
    return this;
  }

  env(extra = {}) {
    const { dirs, display } = this.harness;
    return {
      PATH: `${dirs.bin}:${process.env.PATH}`,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      DISPLAY: display,
      GDK_BACKEND: "x11",
      LANG: "C.UTF-8",
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      ...extra,
    };
  }

  start(program, args, { env, bare = false } = {}) {
    const child = spawn(program, args, {
      env: bare ? { PATH: process.env.PATH } : env ?? this.env(),
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    child.stderrText = "";
    child.stderr.on("data", (d) => {
      if (child.stderrText.length < 20000) child.stderrText += d;
    });
    this.children.push(child);
    return child;
  }

  async close() {
    for (const child of this.children.reverse()) await endTree(child);
    await this.harness.tearDown();
  }
}

async function inSession(name, body) {
  const session = new Session(name);
  try {
    await session.open();
    return await body(session);
  } finally {
    await session.close();
  }
}

function jsonLines(stream, onLine) {
  createInterface({ input: stream }).on("line", (line) => {
    if (!line.startsWith("{")) return;
    try {
      onLine(JSON.parse(line));
    } catch {
      // not one of ours
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Figures

function median(values) {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  const n = sorted.length;
  if (n === 0) return NaN;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

const fixed = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : "-");
const pad = (text, width) => String(text).padStart(width);

// Medians over rounds of one mechanism's per-round figures.
function summarise(rounds) {
  const seq = rounds.filter((r) => r.kind === "sequential");
  const thr = rounds.filter((r) => r.kind === "inflight");
  return {
    rounds: seq.length,
    medianUs: median(seq.map((r) => r.native?.median_us)),
    p99Us: median(seq.map((r) => r.native?.p99_us)),
    medianRangeUs: [Math.min(...seq.map((r) => r.native?.median_us)), Math.max(...seq.map((r) => r.native?.median_us))],
    pageMeanUs: median(seq.map((r) => r.page.meanUs)),
    pageBatchMedianUs: median(seq.map((r) => r.page.batchMedianUs)),
    perSecond: median(thr.map((r) => r.page.perSecond)),
    perSecondRange: [Math.min(...thr.map((r) => r.page.perSecond)), Math.max(...thr.map((r) => r.page.perSecond))],
    cpuInFlightUs: Object.fromEntries(["ui", "web", "network", "uiMain", "webMain"].map((k) => [k, median(thr.map((r) => r.cpuUsPerCall[k]))])),
  };
}

// ---------------------------------------------------------------------------------------------
// Bridge

const FLOOR_MODES = ["reply", "evaluate", "channel-reply", "channel-reply-hop"];

// The bridge's targets, read by the bridge section's own lines and by the summary alike.
const BRIDGE_MEDIAN_TARGET = 1.05;
const BRIDGE_THROUGHPUT_TARGET = 0.95;

// One program under measurement, running for the whole bridge benchmark in a session of its own,
// with its bench page connected to the server. `nativeOf(tag)` gives the native figures of a
// measured run: the floor program prints them, the stamping build appends them to a file.
async function openProgram(name, server, { floor = false, program = null, stamps = false } = {}) {
  const session = await new Session(name).open();
  try {
    const since = server.pages.length;
    const stampsFile = join(session.harness.root, "stamps.jsonl");
    const natives = new Map();
    let child;
    if (floor) {
      child = session.start(programs.floor, [
        "--url", `https://localhost:${config.port}/floor`, "--cert", join(config.certDir, "server.pem"),
      ]);
      jsonLines(child.stdout, (line) => { if (line.tag) natives.set(line.tag, line.native); });
    } else {
      child = session.start(program, [], { env: session.env(stamps ? { PLIMO_BENCH_STAMPS: stampsFile } : {}) });
    }
    const ended = exited(child).then((code) => { throw new Error(`${name} ended (${code}): ${child.stderrText.slice(-2000)}`); });
    // Ending the program at the close of the benchmark rejects this too; only races look at it.
    ended.catch(() => {});
    const page = await Promise.race([server.nextPage(since), ended]);
    const nativeOf = async (tag) => {
      if (floor) {
        for (let i = 0; i < 200 && !natives.has(tag); i++) await sleep(10);
        return natives.get(tag) ?? null;
      }
      if (!stamps) return null;
      const line = readFileSync(stampsFile, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
        .find((l) => l.end?.msg?.args?.tag === tag);
      if (!line) throw new Error(`${name}: no stamps for ${tag}`);
      return {
        arrivals: line.arrivals,
        median_us: line.gaps.median_us,
        p99_us: line.gaps.p99_us,
        mean_us: line.gaps.mean_us,
        service_median_us: line.service.median_us,
        service_p99_us: line.service.p99_us,
      };
    };
    return { name, session, child, page, nativeOf, ended };
  } catch (e) {
    await session.close();
    throw e;
  }
}

// CPU time used so far by each process of a program's tree, in microseconds: the program itself
// as "ui", its WebKit helpers as "web" and "network". Threads' times (schedstat, nanoseconds) are
// summed per process; the pools' threads live as long as the program, so none is lost. The main
// threads of the program and of its web process are also counted alone ("uiMain", "webMain"):
// each runs its side of every call in turn, so the busier one is what bounds the calls in flight.
function cpuByProcess(pid) {
  const out = { ui: 0, web: 0, network: 0, uiMain: 0, webMain: 0 };
  for (const p of [pid, ...descendants(pid)]) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const role = p === pid ? "ui" : name.startsWith("WebKitWebProc") ? "web" : name.startsWith("WebKitNetwork") ? "network" : null;
      if (!role) continue;
      for (const task of readdirSync(`/proc/${p}/task`)) {
        const us = Number(readFileSync(`/proc/${p}/task/${task}/schedstat`, "utf8").split(" ")[0]) / 1000;
        out[role] += us;
        if (Number(task) === p && role !== "network") out[`${role}Main`] += us;
      }
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// One measured run: warm-up calls, then `calls` sequential calls, then `calls` with `depth` in
// flight.
async function measure(program, mode, round) {
  const run = async (command) => {
    const { tag, value } = await Promise.race([program.page.run({ mode, ...command }), program.ended]);
    return { tag, value };
  };
  await run({ op: "warmup", calls: plan.warmup });
  const out = [];
  for (const command of [
    { op: "sequential", calls: plan.calls },
    { op: "inflight", calls: plan.calls, depth: plan.depth },
  ]) {
    const before = cpuByProcess(program.child.pid);
    const { tag, value } = await run(command);
    const after = cpuByProcess(program.child.pid);
    const cpuUsPerCall = Object.fromEntries(Object.keys(after).map((k) => [k, (after[k] - before[k]) / plan.calls]));
    const native = await program.nativeOf(tag);
    if (native && native.arrivals !== plan.calls) {
      throw new Error(`${program.name}: ${native.arrivals} calls stamped in a run of ${plan.calls}`);
    }
    out.push({ mode, kind: command.op, round, page: value, native, cpuUsPerCall });
  }
  return out;
}

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

async function bridge(report) {
  console.log(`Bridge round trip: ${plan.calls} sequential calls, then ${plan.calls} with ${plan.depth} in flight, ` +
    `each after ${plan.warmup} warm-up calls (${plan.firstWarmup} before the first round); ${plan.rounds} rounds over every mechanism in turn, all programs ` +
    `running side by side; medians over rounds (nice ${os.getPriority()}, load average before: ${loadAverage()})`);
  const server = new BenchServer({ port: config.port, certDir: config.certDir, plan: { mode: "serve" } });
  await server.start();
  const open = [];
  const runs = [];
  try {
    const floor = await openProgram("floor", server, { floor: true });
    open.push(floor);
    const mechanisms = FLOOR_MODES.map((mode) => ({ mode, program: floor }));
    for (const [name, path] of [["shell", programs.shell], ["shell (stamped build)", programs.timed],
      ["candidate (stamped build)", programs.candidate]]) {
      if (!path) continue;
      const program = await openProgram(name, server, { program: path, stamps: name !== "shell" });
      open.push(program);
      mechanisms.push({ mode: name, program });
    }
    for (const { mode, program } of mechanisms) {
      await Promise.race([program.page.run({ op: "warmup", mode, calls: plan.firstWarmup }), program.ended]);
    }
    for (let round = 0; round < plan.rounds; round++) {
      for (let k = 0; k < mechanisms.length; k++) {
        // A different order each round, so that no mechanism always follows the same one.
        const { mode, program } = mechanisms[(k + round) % mechanisms.length];
        runs.push(...await measure(program, mode, round));
      }
    }
  } finally {
    for (const program of open) program.page.stop();
    await sleep(200);
    for (const program of open.reverse()) await program.session.close();
    await server.stop();
  }
  const of = (mode, kind, round) => runs.find((r) => r.mode === mode && r.kind === kind && r.round === round);
  const modes = [...new Set(runs.map((r) => r.mode))];
  const rows = {};
  for (const mode of modes) rows[mode] = summarise(runs.filter((r) => r.mode === mode));

  // The floor of each round is the faster bare mechanism of that round, taken per figure: the
  // lower median, the lower p99, the higher throughput.
  const perRound = [];
  for (let round = 0; round < plan.rounds; round++) {
    const seq = ["reply", "evaluate"].map((m) => of(m, "sequential", round));
    const thr = ["reply", "evaluate"].map((m) => of(m, "inflight", round));
    const floor = {
      medianUs: Math.min(...seq.map((r) => r.native.median_us)),
      p99Us: Math.min(...seq.map((r) => r.native.p99_us)),
      pageBatchMedianUs: Math.min(...seq.map((r) => r.page.batchMedianUs)),
      pageMeanUs: Math.min(...seq.map((r) => r.page.meanUs)),
      perSecond: Math.max(...thr.map((r) => r.page.perSecond)),
    };
    const stamped = of("shell (stamped build)", "sequential", round);
    const plain = of("shell", "sequential", round);
    perRound.push({
      round,
      floor,
      median: stamped.native.median_us / floor.medianUs,
      p99: stamped.native.p99_us / floor.p99Us,
      medianByBatches: plain.page.batchMedianUs / floor.pageBatchMedianUs,
      meanByTotals: plain.page.meanUs / floor.pageMeanUs,
      throughput: of("shell", "inflight", round).page.perSecond / floor.perSecond,
      // Against the shell's channel alone (its extension and page end, answered at once): what
      // the rest of the shell costs.
      throughputChannel: of("shell", "inflight", round).page.perSecond / of("channel-reply", "inflight", round).page.perSecond,
      throughputStamped: of("shell (stamped build)", "inflight", round).page.perSecond / floor.perSecond,
    });
  }
  const ratio = (key) => median(perRound.map((r) => r[key]));
  const spread = (key) => `${fixed(Math.min(...perRound.map((r) => r[key])), 2)}-${fixed(Math.max(...perRound.map((r) => r[key])), 2)}`;
  const floor = {};
  for (const key of Object.keys(perRound[0].floor)) floor[key] = median(perRound.map((r) => r.floor[key]));

  const sequential = (mode) => runs.filter((r) => r.mode === mode && r.kind === "sequential");
  const service = median(sequential("shell (stamped build)").map((r) => r.native.service_median_us));
  const serviceP99 = median(sequential("shell (stamped build)").map((r) => r.native.service_p99_us));

  console.log("");
  console.log("  per sequential call (us)          native gaps              page totals        in flight");
  console.log("  mechanism                 median    p99  (range of medians)  mean  batch-med   calls/s");
  for (const [name, r] of Object.entries(rows)) {
    const range = Number.isFinite(r.medianUs) ? `${fixed(r.medianRangeUs[0])}-${fixed(r.medianRangeUs[1])}` : "";
    console.log(`  ${name.padEnd(24)}${pad(fixed(r.medianUs), 8)}${pad(fixed(r.p99Us), 7)}  ${range.padEnd(18)}` +
      `${pad(fixed(r.pageMeanUs), 6)}${pad(fixed(r.pageBatchMedianUs), 10)}${pad(fixed(r.perSecond), 10)}`);
  }
  console.log("");
  console.log("  CPU per call in flight (us, medians over rounds): the processes' shares of the throughput");
  console.log("  mechanism                     ui     web  network  total   ui main thread   web main thread (us, share of its time)");
  for (const [name, r] of Object.entries(rows)) {
    const c = r.cpuInFlightUs;
    console.log(`  ${name.padEnd(26)}${pad(fixed(c.ui), 5)}${pad(fixed(c.web), 8)}${pad(fixed(c.network), 9)}${pad(fixed(c.ui + c.web + c.network), 7)}` +
      `${pad(fixed(c.uiMain, 1), 10)} ${pad(fixed(c.uiMain * r.perSecond / 1e4), 3)}%${pad(fixed(c.webMain, 1), 12)} ${pad(fixed(c.webMain * r.perSecond / 1e4), 3)}%`);
  }
  console.log(`  floor (per round, the better of reply and evaluate for each figure): median ${fixed(floor.medianUs)} us, ` +
    `p99 ${fixed(floor.p99Us)} us, ${fixed(floor.perSecond)} calls/s`);
  console.log(`  inside the core (stamped build, arrival at the command to its answer): median ${fixed(service)} us, p99 ${fixed(serviceP99)} us`);

  const verdict = (ok) => (ok ? "met" : "MISSED");
  const shell = rows["shell (stamped build)"];
  const plain = rows.shell;
  console.log("");
  console.log("  ratios to the floor of the same round (median over rounds, range):");
  console.log(`  median per call   ${fixed(shell.medianUs)} us: ${fixed(ratio("median"), 2)} x floor (${spread("median")}); ` +
    `target <= ${BRIDGE_MEDIAN_TARGET}: ${verdict(ratio("median") <= BRIDGE_MEDIAN_TARGET)}`);
  console.log(`    unchanged program from page totals: batch medians ${fixed(plain.pageBatchMedianUs)} us: ${fixed(ratio("medianByBatches"), 2)} x (${spread("medianByBatches")}), ` +
    `means ${fixed(plain.pageMeanUs)} us: ${fixed(ratio("meanByTotals"), 2)} x (${spread("meanByTotals")})`);
  console.log(`  p99 per call      ${fixed(shell.p99Us)} us: ${fixed(ratio("p99"), 2)} x floor (${spread("p99")})`);
  console.log(`  throughput        ${fixed(plain.perSecond)} calls/s: ${fixed(ratio("throughput"), 2)} x floor (${spread("throughput")}); ` +
    `target >= ${BRIDGE_THROUGHPUT_TARGET}: ${verdict(ratio("throughput") >= BRIDGE_THROUGHPUT_TARGET)} (stamped build ${fixed(ratio("throughputStamped"), 2)} x)`);
  console.log(`  throughput        ${fixed(ratio("throughputChannel"), 2)} x the channel alone (${spread("throughputChannel")}); ` +
    `target >= ${BRIDGE_THROUGHPUT_TARGET}: ${verdict(ratio("throughputChannel") >= BRIDGE_THROUGHPUT_TARGET)}`);
  const cost = (a, b) => median(Array.from({ length: plan.rounds }, (_, round) =>
    of(a, "sequential", round).native.median_us - of(b, "sequential", round).native.median_us));
  console.log(`  where the shell's median goes, as differences of medians of the same round:`);
  const inFlight = (a, b) => median(Array.from({ length: plan.rounds }, (_, round) =>
    of(a, "inflight", round).page.perSecond / of(b, "inflight", round).page.perSecond));
  console.log(`    the channel (web-process extension and page end): ${fixed(cost("channel-reply", "reply"))} us over reply, ` +
    `${fixed(inFlight("channel-reply", "reply"), 2)} x its throughput`);
  console.log(`    answering from a worker thread: ${fixed(cost("channel-reply-hop", "channel-reply"))} us`);
  console.log(`    the rest of the shell (JSON, access check, dispatcher, pools, diagnostics): ` +
    `${fixed(cost("shell (stamped build)", "channel-reply-hop"))} us`);
  if (programs.candidate) {
    console.log(`  candidate: median ${fixed(cost("candidate (stamped build)", "shell (stamped build)"))} us against the stamped build, ` +
      `throughput ${fixed(median(Array.from({ length: plan.rounds }, (_, round) =>
        of("candidate (stamped build)", "inflight", round).page.perSecond / of("shell (stamped build)", "inflight", round).page.perSecond)), 2)} x`);
  }
  console.log(`  (load average after: ${loadAverage()})`);
  report.bridge = { plan, rows, floor, perRound, serviceUs: { median: service, p99: serviceP99 }, runs };
}

// ---------------------------------------------------------------------------------------------
// Large messages

// The sizes of a large call: the image clipboard.image takes at most, as Base64, and two below it.
const LARGE_SIZES = [["1 MiB", 1 << 20], ["8 MiB", 8 << 20], ["22 MiB", 22369624]];

function rssKiB(pid) {
  return processInfo(pid)?.rssKiB ?? NaN;
}

// Each round runs `largeCalls` sequential calls of each size in the shell and in the floor's
// large-reply mechanism (the same payload by a bare script message with reply), in turn, and in a
// second floor program through the shell's channel alone (so that the first floor's memory is the
// bare reply's alone). Once
// every round is done, both programs sit idle for 10 s and their own processes' resident memory
// is read: what the shell keeps of the large messages against what the bare engine keeps.
async function large(report) {
  const calls = plan.largeCalls;
  console.log(`Large messages: ${LARGE_SIZES.map(([n]) => n).join(", ")}, ${calls} sequential calls of each size per round, ` +
    `${plan.largeRounds} rounds, shell and bare reply in turn (${plan.largeRounds * calls * LARGE_SIZES.length} large messages each; ` +
    `nice ${os.getPriority()}, load average before: ${loadAverage()})`);
  const server = new BenchServer({ port: config.port, certDir: config.certDir, plan: { mode: "serve" } });
  await server.start();
  const runs = [];
  const memory = {};
  let floor = null;
  let shell = null;
  let channel = null;
  try {
    floor = await openProgram("floor", server, { floor: true });
    shell = await openProgram("shell", server, { program: programs.shell });
    channel = await openProgram("channel", server, { floor: true });
    channel.mode = "channel";
    const before = { shell: rssKiB(shell.child.pid), floor: rssKiB(floor.child.pid) };
    const send = (program, bytes, n) =>
      Promise.race([program.page.run({ op: "large", bytes, calls: n, mode: program.mode }), program.ended]);
    // One small call of each size first, so that neither side's first-use costs fall in a round.
    for (const program of [floor, shell, channel]) {
      for (const [, bytes] of LARGE_SIZES) await send(program, bytes, 1);
    }
    const programsInTurn = [floor, shell, channel];
    for (let round = 0; round < plan.largeRounds; round++) {
      for (const [size, bytes] of LARGE_SIZES) {
        for (let k = 0; k < programsInTurn.length; k++) {
          const program = programsInTurn[(k + round) % programsInTurn.length];
          const { value } = await send(program, bytes, calls);
          runs.push({ program: program.name, size, round, meanUs: value.meanUs });
        }
      }
    }
    await sleep(10000);
    memory.before = before;
    memory.after = { shell: rssKiB(shell.child.pid), floor: rssKiB(floor.child.pid) };
  } finally {
    for (const program of [floor, shell, channel]) program?.page.stop();
    await sleep(200);
    for (const program of [channel, shell, floor]) await program?.session.close();
    await server.stop();
  }
  const figures = {};
  console.log("");
  console.log("  size      shell (ms)   bare reply (ms)   ratio (median over rounds, range)   channel alone (ms)    ratio to bare reply");
  figures.channel = {};
  for (const [size] of LARGE_SIZES) {
    const ratios = [];
    const channelRatios = [];
    for (let round = 0; round < plan.largeRounds; round++) {
      const of = (name) => runs.find((r) => r.program === name && r.size === size && r.round === round).meanUs;
      ratios.push(of("shell") / of("floor"));
      channelRatios.push(of("channel") / of("floor"));
    }
    const ms = (name) => median(runs.filter((r) => r.program === name && r.size === size).map((r) => r.meanUs)) / 1000;
    figures[size] = median(ratios);
    figures.channel[size] = median(channelRatios);
    console.log(`  ${size.padEnd(8)}${pad(fixed(ms("shell"), 1), 12)}${pad(fixed(ms("floor"), 1), 18)}   ` +
      `${`${fixed(figures[size], 2)} (${fixed(Math.min(...ratios), 2)}-${fixed(Math.max(...ratios), 2)})`.padEnd(34)}` +
      `${pad(fixed(ms("channel"), 1), 19)}   ${fixed(figures.channel[size], 2)} ` +
      `(${fixed(Math.min(...channelRatios), 2)}-${fixed(Math.max(...channelRatios), 2)})`);
  }
  figures.rss = memory.after.shell / memory.after.floor;
  console.log(`  UI process RSS (MiB) before / after the large messages and 10 s idle: shell ` +
    `${fixed(memory.before.shell / 1024, 1)} / ${fixed(memory.after.shell / 1024, 1)}, bare ` +
    `${fixed(memory.before.floor / 1024, 1)} / ${fixed(memory.after.floor / 1024, 1)}: ${fixed(figures.rss, 2)} x`);
  console.log(`  (load average after: ${loadAverage()})`);
  report.large = { runs, memory, figures };
}

// Many cache reads in flight: a 4 MiB entry read whole READS_CALLS times, first one read at a
// time, then all at once, while the program's own resident memory is sampled. A shell that starts
// every read at once holds every reply together; the ratio is the peak with all in flight over
// the peak one at a time, in the same program.
const READS_BYTES = 4 << 20;
const READS_CALLS = 400;

async function peakWhile(pid, work) {
  let peak = rssKiB(pid);
  let running = true;
  const sampling = (async () => {
    while (running) {
      peak = Math.max(peak, rssKiB(pid));
      await sleep(5);
    }
  })();
  try {
    return { value: await work(), peakKiB: peak };
  } finally {
    running = false;
    await sampling;
    peak = Math.max(peak, rssKiB(pid));
  }
}

async function reads(report) {
  console.log(`Cache reads: a ${READS_BYTES >> 20} MiB entry read ${READS_CALLS} times, one at a time, then all in flight ` +
    `(nice ${os.getPriority()}, load average before: ${loadAverage()})`);
  const server = new BenchServer({ port: config.port, certDir: config.certDir, plan: { mode: "serve" } });
  await server.start();
  let shell = null;
  const figures = {};
  try {
    shell = await openProgram("shell", server, { program: programs.shell });
    const pid = shell.child.pid;
    const run = (depth) => Promise.race([shell.page.run({ op: "reads", bytes: READS_BYTES, calls: READS_CALLS, depth }), shell.ended]);
    await run(1);
    const one = await peakWhile(pid, () => run(1));
    const all = await peakWhile(pid, () => run(READS_CALLS));
    await sleep(10000);
    Object.assign(figures, {
      onePeakKiB: one.peakKiB, allPeakKiB: all.peakKiB, afterKiB: rssKiB(pid),
      oneMs: one.value.value.ms, allMs: all.value.value.ms, peak: all.peakKiB / one.peakKiB,
    });
  } finally {
    shell?.page.stop();
    await sleep(200);
    await shell?.session.close();
    await server.stop();
  }
  const mib = (kib) => fixed(kib / 1024, 1);
  console.log(`  one at a time: ${fixed(figures.oneMs)} ms, peak UI RSS ${mib(figures.onePeakKiB)} MiB; ` +
    `all in flight: ${fixed(figures.allMs)} ms, peak ${mib(figures.allPeakKiB)} MiB (${fixed(figures.peak, 2)} x); ` +
    `10 s later ${mib(figures.afterKiB)} MiB`);
  console.log(`  (load average after: ${loadAverage()})`);
  report.reads = { figures };
}

// ---------------------------------------------------------------------------------------------
// Start-up and memory

function processInfo(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN);
    return {
      pid,
      name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
      cpuTicks: Number(fields[11]) + Number(fields[12]),
      startTicks: Number(fields[19]),
      rssKiB: kib(status, "VmRSS"),
      pssKiB: kib(rollup, "Pss"),
    };
  } catch {
    return null;
  }
}

function tree(pid) {
  return [pid, ...descendants(pid)].map(processInfo).filter(Boolean);
}

// Idle: the whole tree used under 1% of a CPU over each of two consecutive seconds.
async function waitIdle(pid, limitMs = 30000) {
  const ticksPerSecond = 100;
  const end = Date.now() + limitMs;
  let quiet = 0;
  let last = tree(pid).reduce((s, p) => s + p.cpuTicks, 0);
  while (Date.now() < end) {
    await sleep(1000);
    const now = tree(pid).reduce((s, p) => s + p.cpuTicks, 0);
    quiet = now - last <= ticksPerSecond / 100 ? quiet + 1 : 0;
    last = now;
    if (quiet >= 2) return true;
  }
  return false;
}

// One start of the unchanged program under paint_watch. `held`: the server holds the start page's
// probe until the start page has shown, so that its first paint is seen even when the app would
// replace it sooner; otherwise the app loads as fast as it can and the tree's memory is taken
// once it is idle.
// One start of `kind` ("shell" or "bare") under paint_watch, on a fresh display, folders and bus.
// The server holds the start page's probe of the home URL, so both programs stay on the start
// page with one request pending: its first paint is timed, then the tree's memory is read once
// idle. `cacheDir`, when given, replaces the fresh XDG_CACHE_HOME (a warm shader cache).
async function oneStart(kind, index, { cacheDir = null } = {}) {
  return inSession(`startup-${kind}-${index}`, async (session) => {
    const server = new BenchServer({ port: config.port, certDir: config.certDir, plan: { mode: "idle" }, holdProbe: true });
    await server.start();
    try {
      let pid = null;
      let paintMs = null;
      const command = kind === "shell"
        ? [programs.shell]
        : [programs.bare, "--home", config.home, "--cert", join(config.certDir, "server.pem")];
      const child = session.start(programs.watch, [
        "--colour", START_PAGE_COLOUR, "--timeout-s", "60", "--", ...command,
      ], { env: session.env(cacheDir ? { XDG_CACHE_HOME: cacheDir } : {}) });
      const painted = new Promise((resolve) => {
        jsonLines(child.stdout, (line) => {
          if (line.pid) pid = line.pid;
          if (line.colour === START_PAGE_COLOUR) {
            paintMs = line.ms;
            resolve();
          }
        });
      });
      const ended = exited(child).then((code) => { throw new Error(`${kind} ended early (${code}): ${child.stderrText.slice(-2000)}`); });
      ended.catch(() => {});
      await Promise.race([painted, ended]);
      // When the engine's processes started, after the program (clock ticks of 10 ms).
      const started = tree(pid);
      const offset = (name) => {
        const p = started.find((q) => q.name.startsWith(name));
        return p ? (p.startTicks - started[0].startTicks) * 10 : null;
      };
      const result = {
        kind,
        warm: cacheDir !== null,
        paintMs,
        networkProcessMs: offset("WebKitNetwork"),
        webProcessMs: offset("WebKitWebProces"),
      };
      result.idle = await waitIdle(pid);
      // The page's probe reached the server: both programs did the same work by then.
      result.probed = server.appRequests.some((r) => r.mode !== "navigate");
      result.processes = tree(pid);
      result.rssKiB = result.processes.reduce((s, p) => s + p.rssKiB, 0);
      result.pssKiB = result.processes.reduce((s, p) => s + p.pssKiB, 0);
      return result;
    } finally {
      await server.stop();
    }
  });
}

const KINDS = ["shell", "bare"];

// One start of each program, the order swapped every other pair so that neither always runs
// right after the other.
async function startPair(index, cacheDirs) {
  const order = index % 2 === 0 ? KINDS : [...KINDS].reverse();
  const pair = {};
  for (const kind of order) pair[kind] = await oneStart(kind, index, { cacheDir: cacheDirs?.[kind] ?? null });
  return pair;
}

async function startup(report) {
  console.log(`Start-up: ${starts} pairs of starts (the shell, a bare WebKitGTK window showing the same start page) ` +
    `with a cold shader cache (fresh XDG_CACHE_HOME) and ${starts} with a warm one (each program's own cache, warmed ` +
    `by one start before), alternating; each start with fresh HOME/XDG folders, display and session bus, the start ` +
    `page's probe of the home URL held so that it stays up (load average before: ${loadAverage()})`);
  const warmRoot = mkdtempSync(join(os.tmpdir(), "plimo-bench-warm-"));
  const cold = [];
  const warm = [];
  try {
    const cacheDirs = {};
    for (const kind of KINDS) {
      cacheDirs[kind] = join(warmRoot, kind);
      mkdirSync(cacheDirs[kind]);
      await oneStart(kind, "warming", { cacheDir: cacheDirs[kind] });
    }
    for (let i = 0; i < starts; i++) {
      cold.push(await startPair(i, null));
      warm.push(await startPair(i, cacheDirs));
    }
  } finally {
    rmSync(warmRoot, { recursive: true, force: true });
  }

  const range = (values, digits) =>
    `${fixed(median(values), digits)} (${fixed(Math.min(...values), digits)}-${fixed(Math.max(...values), digits)})`;
  const ratios = (pairs, key) => pairs.map((p) => p.shell[key] / p.bare[key]);
  const figures = { cold: {}, warm: {} };
  for (const [name, pairs] of [["cold", cold], ["warm", warm]]) {
    console.log("");
    console.log(`  ${name} shader cache: per pair, shell / bare`);
    console.log("    pair   first paint (ms)            ratio   idle RSS (MiB)         ratio   network/web process start (ms)");
    pairs.forEach((p, i) => {
      console.log(`    ${pad(i, 4)}   ${pad(fixed(p.shell.paintMs), 6)} / ${pad(fixed(p.bare.paintMs), 6)}${" ".repeat(11)}` +
        `${pad(fixed(p.shell.paintMs / p.bare.paintMs, 2), 6)}   ${pad(fixed(p.shell.rssKiB / 1024, 1), 6)} / ${pad(fixed(p.bare.rssKiB / 1024, 1), 6)}` +
        `${pad(fixed(p.shell.rssKiB / p.bare.rssKiB, 3), 12)}   ${fixed(p.shell.networkProcessMs)}/${fixed(p.shell.webProcessMs)} vs ` +
        `${fixed(p.bare.networkProcessMs)}/${fixed(p.bare.webProcessMs)}`);
    });
    for (const kind of KINDS) {
      console.log(`    ${kind.padEnd(6)} first paint ${range(pairs.map((p) => p[kind].paintMs), 0)} ms, idle RSS ` +
        `${range(pairs.map((p) => p[kind].rssKiB / 1024), 1)} MiB, PSS ${range(pairs.map((p) => p[kind].pssKiB / 1024), 1)} MiB (medians, ranges)`);
    }
    figures[name].paint = median(ratios(pairs, "paintMs"));
    figures[name].rss = median(ratios(pairs, "rssKiB"));
    console.log(`    ratio shell / bare, median over pairs: first paint ${range(ratios(pairs, "paintMs"), 2)}, ` +
      `idle RSS ${range(ratios(pairs, "rssKiB"), 3)}, PSS ${range(ratios(pairs, "pssKiB"), 3)}`);
  }
  const all = [...cold, ...warm].flatMap((p) => KINDS.map((k) => p[k]));
  const notIdle = all.filter((r) => !r.idle).length;
  const unprobed = all.filter((r) => !r.probed).length;
  if (notIdle) console.log(`  (${notIdle} starts never went idle within 30 s; their memory was read then)`);
  if (unprobed) console.log(`  (in ${unprobed} starts the start page's probe never reached the server)`);
  figures.rss = median(ratios([...cold, ...warm], "rssKiB"));
  console.log("  processes of the last pair (RSS / PSS MiB):");
  const last = warm[warm.length - 1];
  for (const kind of KINDS) {
    console.log(`    ${kind.padEnd(6)} ` + last[kind].processes.map((p) =>
      `${p.name} ${fixed(p.rssKiB / 1024, 1)}/${fixed(p.pssKiB / 1024, 1)}`).join(", "));
  }
  console.log(`  (load average after: ${loadAverage()})`);
  report.startup = { cold, warm, figures };
}

// ---------------------------------------------------------------------------------------------
// Memory per content window

const WINDOW_COUNTS = [1, 2, 4];

// One start of `kind` that ends with the home URL's page in the main window and `count` more
// windows on it: the shell's content windows opened by its page through window.open, the bare
// window's related views. The tree's memory is read once every page has loaded and it is idle.
async function windowsStart(kind, count) {
  return inSession(`windows-${kind}-${count}`, async (session) => {
    const server = new BenchServer({ port: config.port, certDir: config.certDir, plan: { mode: "windows", windows: count } });
    await server.start();
    try {
      const child = kind === "shell"
        ? session.start(programs.shell, [])
        : session.start(programs.bare, ["--home", config.home, "--cert", join(config.certDir, "server.pem"), "--windows", String(count)]);
      const ended = exited(child).then((code) => { throw new Error(`${kind} ended early (${code}): ${child.stderrText.slice(-2000)}`); });
      ended.catch(() => {});
      const loaded = (async () => {
        while (server.loaded.length < count + 1) await sleep(100);
      })();
      await Promise.race([loaded, ended, sleep(60000).then(() => { throw new Error(`${kind}: ${server.loaded.length} of ${count + 1} pages loaded`); })]);
      const result = { kind, count, idle: await waitIdle(child.pid) };
      result.processes = tree(child.pid);
      result.webProcesses = result.processes.filter((p) => p.name.startsWith("WebKitWebProces")).length;
      result.rssKiB = result.processes.reduce((sum, p) => sum + p.rssKiB, 0);
      result.pssKiB = result.processes.reduce((sum, p) => sum + p.pssKiB, 0);
      return result;
    } finally {
      await server.stop();
    }
  });
}

async function windows(report) {
  console.log(`Memory per content window: the shell's content windows against a bare program's related views, ` +
    `${starts} rounds of ${[0, ...WINDOW_COUNTS].join(", ")} windows beside the main one, shell and bare in turn ` +
    `(load average before: ${loadAverage()})`);
  const rounds = [];
  for (let round = 0; round < starts; round++) {
    const runs = {};
    for (const kind of round % 2 === 0 ? KINDS : [...KINDS].reverse())
      for (const count of [0, ...WINDOW_COUNTS]) runs[`${kind}${count}`] = await windowsStart(kind, count);
    rounds.push(runs);
  }
  // What `count` windows added to the tree of the same kind and round, per window.
  const perWindow = (runs, kind, count, key) => (runs[`${kind}${count}`][key] - runs[`${kind}0`][key]) / count;
  const figures = {};
  console.log("    windows   PSS per window (MiB) shell / bare   ratio   RSS per window (MiB) shell / bare   ratio   web processes shell / bare");
  for (const count of WINDOW_COUNTS) {
    const of = (kind, key) => median(rounds.map((r) => perWindow(r, kind, count, key)));
    const ratio = (key) => median(rounds.map((r) => perWindow(r, "shell", count, key) / perWindow(r, "bare", count, key)));
    figures[count] = { pss: ratio("pssKiB"), rss: ratio("rssKiB") };
    const last = rounds[rounds.length - 1];
    console.log(`    ${pad(count, 7)}   ${pad(fixed(of("shell", "pssKiB") / 1024, 1), 20)} / ${pad(fixed(of("bare", "pssKiB") / 1024, 1), 6)}` +
      `   ${pad(fixed(figures[count].pss, 3), 5)}   ${pad(fixed(of("shell", "rssKiB") / 1024, 1), 20)} / ${pad(fixed(of("bare", "rssKiB") / 1024, 1), 6)}` +
      `   ${pad(fixed(figures[count].rss, 3), 5)}   ${last[`shell${count}`].webProcesses} / ${last[`bare${count}`].webProcesses}`);
  }
  const notIdle = rounds.flatMap((r) => Object.values(r)).filter((r) => !r.idle).length;
  if (notIdle) console.log(`  (${notIdle} starts never went idle within 30 s; their memory was read then)`);
  console.log(`  (load average after: ${loadAverage()})`);
  report.windows = { rounds, figures };
}

// ---------------------------------------------------------------------------------------------
// Summary

function summary(report) {
  const perRound = report.bridge?.perRound;
  const startup = report.startup?.figures;
  const largeFigures = report.large?.figures;
  const rows = [
    ["bridge median per call", perRound && median(perRound.map((r) => r.median)), "<=", BRIDGE_MEDIAN_TARGET],
    ["bridge throughput", perRound && median(perRound.map((r) => r.throughput)), ">=", BRIDGE_THROUGHPUT_TARGET],
    ["bridge throughput / channel alone", perRound && median(perRound.map((r) => r.throughputChannel)), ">=", BRIDGE_THROUGHPUT_TARGET],
    ...LARGE_SIZES.map(([size]) => [`large message ${size}, time`, largeFigures?.[size], "<=", 1.2]),
    ["UI RSS after large messages", largeFigures?.rss, "<=", 1.2],
    [`UI peak RSS, ${READS_CALLS} reads in flight`, report.reads?.figures.peak, "<=", 1.5],
    ["first paint, cold shader cache", startup?.cold.paint, "<=", 1.0],
    ["first paint, warm shader cache", startup?.warm.paint, "<=", 1.0],
    ["idle tree RSS on the start page", startup?.rss, "<=", 1.0],
    ...WINDOW_COUNTS.flatMap((count) => [
      [`PSS per content window, ${count} open`, report.windows?.figures[count].pss, "<=", 1.15],
      [`RSS per content window, ${count} open`, report.windows?.figures[count].rss, "<=", 1.15],
    ]),
  ];
  console.log("");
  console.log("Summary: ratio to the baseline of the same run");
  console.log(`  ${"figure".padEnd(34)}${"ratio".padStart(8)}  ${"target".padEnd(8)}  verdict`);
  for (const [name, ratio, sense, target] of rows) {
    const run = ratio !== undefined && ratio !== null;
    const met = sense === "<=" ? ratio <= target : ratio >= target;
    console.log(`  ${name.padEnd(34)}${(run ? fixed(ratio, 3) : "-").padStart(8)}  ${`${sense} ${target}`.padEnd(8)}  ` +
      `${run ? (met ? "met" : "MISSED") : "not run"}`);
  }
}

// ---------------------------------------------------------------------------------------------

const wanted = process.argv.slice(2);
const all = wanted.length === 0;
const report = {};
try {
  if (all || wanted.includes("bridge")) await bridge(report);
  if (all || wanted.includes("large")) {
    if (report.bridge) console.log("");
    await large(report);
  }
  if (all || wanted.includes("reads")) {
    if (report.bridge || report.large) console.log("");
    await reads(report);
  }
  if (all || wanted.includes("startup")) {
    if (report.bridge || report.large || report.reads) console.log("");
    await startup(report);
  }
  if (all || wanted.includes("windows")) {
    if (report.bridge || report.startup) console.log("");
    await windows(report);
  }
  summary(report);
} finally {
  if (process.env.PLIMO_BENCH_JSON) writeFileSync(process.env.PLIMO_BENCH_JSON, JSON.stringify(report, null, 1));
}
