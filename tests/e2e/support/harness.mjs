// Runs the real program for the end-to-end tests: its own X server (Xvfb), a private session bus
// (dbus-run-session) with the services support/session.sh starts on it, HOME and the XDG folders
// in a fresh temporary folder, and an `xdg-open` first on PATH that only writes down what it was
// given. On a failed test it keeps a screenshot, the diagnostics file and what the server saw; it
// always ends every process it started.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, chmodSync,
  copyFileSync, rmSync, openSync, closeSync, readlinkSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { test } from "node:test";

import { TestServer } from "./server.mjs";

const run = promisify(execFile);
const repo = fileURLToPath(new URL("../../../", import.meta.url));

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through ctest in a build configured with -DPLIMO_E2E=ON`);
  return value;
}

export const config = (() => {
  const home = new URL(required("PLIMO_E2E_HOME_URL"));
  const caFile = required("PLIMO_E2E_CA_FILE");
  return {
    program: required("PLIMO_E2E_PROGRAM"),
    // The same program built to trust the system's CAs alone, as a production build does.
    systemTrustProgram: process.env.PLIMO_E2E_SYSTEM_TRUST_PROGRAM ?? null,
    // The developer build of the program, whose app identifier is `${appId}.dev`.
    developerProgram: process.env.PLIMO_E2E_DEVELOPER_PROGRAM ?? null,
    home: home.href,
    port: Number(home.port),
    caFile,
    certDir: dirname(caFile),
    appId: required("PLIMO_E2E_APP_ID"),
    artefacts: required("PLIMO_E2E_ARTEFACTS"),
    notificationServer: required("PLIMO_E2E_NOTIFICATION_SERVER"),
  };
})();

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `probe()` gives something other than undefined/false, polling.
export async function until(probe, { timeout = 10000, every = 100, what = "a condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false && value !== null) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(every);
  }
}

// The certificates are made once per certificate folder; the build trusts that folder's
// trust.pem, so a set made here must be the one the server presents.
async function ensureCertificates() {
  await run(join(repo, "scripts/make-certs.sh"), [config.certDir]);
  const trust = readFileSync(config.caFile, "utf8");
  const leaf = readFileSync(join(config.certDir, "server.pem"), "utf8");
  if (!trust.includes(leaf.trim())) {
    throw new Error(`${config.caFile} does not hold ${config.certDir}/server.pem: the build trusts another certificate`);
  }
}

// The web processes below `pid`, by the name of their executable.
export function webProcesses(pid) {
  return descendants(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/cmdline`, "utf8").split("\0")[0].endsWith("WebKitWebProcess");
    } catch {
      return false; // gone meanwhile
    }
  });
}

// Every process below `pid`, deepest last, read from /proc.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const child of children.get(p) ?? []) {
      out.push(child);
      walk(child);
    }
  };
  walk(pid);
  return out;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
    return true;
  } catch {
    return false;
  }
}

function isRunning(pid) {
  return signal(pid, 0);
}

// Ends a process we started and everything it started, by process id: its group first (the
// children that stayed in it), then any descendant that left the group.
export async function endTree(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) {
    if (child?.pid) signal(-child.pid, "SIGKILL");
    return;
  }
  const pids = [child.pid, ...descendants(child.pid)];
  signal(-child.pid, "SIGTERM");
  for (const pid of pids) signal(pid, "SIGTERM");
  const end = Date.now() + 3000;
  while (Date.now() < end && pids.some(isRunning)) await sleep(50);
  signal(-child.pid, "SIGKILL");
  for (const pid of pids) if (isRunning(pid)) signal(pid, "SIGKILL");
}

// A binary PPM (P6, 8 bits per sample), as ImageMagick writes it.
function readPpm(data) {
  const fields = [];
  let i = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[i]))) i++;
    if (data[i] === 0x23) {
      while (data[i] !== 0x0a) i++;
      continue;
    }
    let token = "";
    while (!/\s/.test(String.fromCharCode(data[i]))) token += String.fromCharCode(data[i++]);
    fields.push(token);
  }
  const [magic, width, height, max] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== "P6" || max !== 255) throw new Error(`unexpected screenshot format ${magic} ${max}`);
  const pixels = data.subarray(i + 1);
  return {
    width,
    height,
    pixel(x, y) {
      const at = (Math.min(Math.max(y, 0), height - 1) * width + Math.min(Math.max(x, 0), width - 1)) * 3;
      return [pixels[at], pixels[at + 1], pixels[at + 2]];
    },
  };
}

class Xvfb {
  constructor(screen) {
    this.screen = screen;
  }

  async start() {
    // -displayfd: the server picks a free display and tells which, so parallel runs cannot clash.
    this.child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${this.screen}x24`, "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    });
    let errors = "";
    this.child.stderr.on("data", (d) => { errors += d; });
    const number = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${errors}`)), 10000);
      this.child.stdio[3].on("data", (d) => {
        text += d;
        if (text.includes("\n")) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      this.child.once("exit", () => reject(new Error(`Xvfb ended: ${errors}`)));
    });
    this.display = `:${number}`;
    return this.display;
  }

  async stop() {
    await endTree(this.child);
  }
}

// A process a test starts beside the program (a tray host, say), ended with the program. It
// writes one line per thing it did to its standard output.
class Helper {
  constructor(program, env, args) {
    this.lines = [];
    this.child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    let partial = "";
    this.child.stdout.on("data", (d) => {
      const parts = (partial + d).split("\n");
      partial = parts.pop();
      this.lines.push(...parts);
    });
    this.errors = "";
    this.child.stderr.on("data", (d) => { this.errors += d; });
    this.exited = false;
    this.child.once("exit", () => { this.exited = true; });
  }

  // The first line `predicate` accepts, once it has been written.
  line(predicate, { timeout = 20000, what = "a line of a helper" } = {}) {
    return until(() => this.lines.find(predicate) ?? (this.exited ? Promise.reject(new Error(`the helper ended: ${this.errors}`)) : undefined),
      { timeout, what });
  }

  async stop() {
    await endTree(this.child);
  }
}

// One run of the program with its own display, bus, folders and web server. `screen` is the test
// display's size; `env` adds to the program's environment.
export class Harness {
  // `appId`: the identifier of the program this file launches, whose folders the harness reads.
  constructor(name, { screen = "1280x1024", env = {}, appId = config.appId } = {}) {
    this.name = name;
    this.appId = appId;
    this.screen = screen;
    this.extraEnv = env;
    // Processes started beside the program, ended with it.
    this.helpers = [];
    this.server = new TestServer({ port: config.port, certDir: config.certDir });
    this.program = null;
    // How the program ended, when it ended on its own.
    this.ended = null;
    // Further starts of the program beside the first.
    this.others = [];
  }

  get home() { return config.home; }
  get origin() { return this.server.origin("localhost"); }
  get foreignOrigin() { return this.server.origin("127.0.0.1"); }

  // Prepares everything but the program and the web server.
  async setUp() {
    await ensureCertificates();
    // Artefacts of an earlier run of this file would pass for this run's.
    if (existsSync(config.artefacts)) {
      for (const entry of readdirSync(config.artefacts)) {
        if (entry.startsWith(`${this.name}--`)) rmSync(join(config.artefacts, entry), { recursive: true, force: true });
      }
    }
    this.root = mkdtempSync(join(tmpdir(), "plimo-e2e-"));
    const dirs = {};
    for (const name of ["home", "data", "config", "cache", "runtime", "bin", "tmp"]) {
      dirs[name] = join(this.root, name);
      mkdirSync(dirs[name], { recursive: true });
    }
    chmodSync(dirs.runtime, 0o700);
    this.dirs = dirs;
    this.openedFile = join(this.root, "xdg-open.log");
    writeFileSync(this.openedFile, "");
    const fake = join(dirs.bin, "xdg-open");
    writeFileSync(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedFile}'\n`);
    chmodSync(fake, 0o755);
    this.diagFile = join(dirs.data, this.appId, "logs", "diag.txt");
    this.notificationsFile = join(this.root, "notifications.jsonl");
    this.xvfb = new Xvfb(this.screen);
    this.display = await this.xvfb.start();
  }

  // Starts `program` (the test build's by default) with `args` in the run's session.
  launch(program = config.program, args = []) {
    const env = {
      PATH: `${this.dirs.bin}:${process.env.PATH}`,
      HOME: this.dirs.home,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_CACHE_HOME: this.dirs.cache,
      XDG_RUNTIME_DIR: this.dirs.runtime,
      TMPDIR: this.dirs.tmp,
      DISPLAY: this.display,
      GDK_BACKEND: "x11",
      LANG: "C.UTF-8",
      // No accessibility bus in a private session: without this GTK waits for one and warns.
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      ...this.extraEnv,
    };
    for (const name of ["TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
      if (process.env[name]) env[name] = process.env[name];
    }
    // The desktop services of the session start beside the program on its bus (session.sh).
    if (config.notificationServer) {
      env.PLIMO_E2E_NOTIFICATION_SERVER = config.notificationServer;
      env.PLIMO_E2E_NOTIFY_RECORD = this.notificationsFile;
    }
    this.outFile = join(this.root, "program.log");
    const out = openSync(this.outFile, "a");
    // PLIMO_E2E_WRAP runs the program under a tool (heaptrack, valgrind): its words come first.
    const wrap = (process.env.PLIMO_E2E_WRAP ?? "").split(" ").filter(Boolean);
    this.launched = program;
    this.program = spawn("dbus-run-session", ["--", join(repo, "tests/e2e/support/session.sh"), ...wrap, program, ...args], {
      env,
      stdio: ["ignore", out, out],
      detached: true,
    });
    closeSync(out);
    this.program.once("exit", (code, sig) => { this.ended = { code, signal: sig, at: new Date().toISOString() }; });
  }

  // The program's own process, below dbus-run-session and the session's services.
  programPid() {
    const exe = realpathSync(this.launched ?? config.program);
    const pid = descendants(this.program.pid).find((p) => {
      try {
        return readlinkSync(`/proc/${p}/exe`) === exe;
      } catch {
        return false;
      }
    });
    if (!pid) throw new Error("the program is not running");
    return pid;
  }

  // Every web process of the program, by the name of its executable.
  webProcesses() {
    return webProcesses(this.programPid());
  }

  // The environment the program runs with, its session bus among it, read from /proc.
  programEnvironment() {
    const env = {};
    for (const entry of readFileSync(`/proc/${this.programPid()}/environ`, "utf8").split("\0").filter(Boolean)) {
      const at = entry.indexOf("=");
      env[entry.slice(0, at)] = entry.slice(at + 1);
    }
    return env;
  }

  // Starts `program` (the test build's by default) again beside the running one, on its display,
  // bus and folders. Resolves `ended` with how it ended.
  launchAnother(program = config.program) {
    const out = openSync(join(this.root, `program-${this.others.length + 2}.log`), "a");
    const child = spawn(program, [], { env: this.programEnvironment(), stdio: ["ignore", out, out], detached: true });
    closeSync(out);
    this.others.push(child);
    const ended = new Promise((resolve) => child.once("exit", (code, sig) => resolve({ code, signal: sig })));
    return { child, ended };
  }

  // Starts the tool that the variable `variable` names (a target of the e2e build) with `args` on
  // the test display, or on the program's session bus once the program runs (`onProgramBus`).
  startHelper(variable, { onProgramBus = false, args = [] } = {}) {
    const tool = process.env[variable];
    if (!tool) throw new Error(`${variable} is not set: build the e2e tools (scripts/test.sh names them) and run through ctest`);
    const env = onProgramBus ? this.programEnvironment() : { ...process.env, DISPLAY: this.display };
    const helper = new Helper(tool, env, args);
    this.helpers.push(helper);
    return helper;
  }

  // The program's standard output and error so far.
  output() {
    try {
      return readFileSync(this.outFile, "utf8");
    } catch {
      return "";
    }
  }

  // Asks the X window `id` to close, as a window manager does for its close button.
  async requestClose(id) {
    const tool = process.env.PLIMO_E2E_CLOSE_REQUEST;
    if (!tool) throw new Error("PLIMO_E2E_CLOSE_REQUEST is not set: build the e2e-close-request target and run through ctest");
    await run(tool, [id], { env: { ...process.env, DISPLAY: this.display } });
  }

  // Starts the server and the program and returns the main window's first page once it has taken
  // over the bridge and said shell.ready, as the web app does.
  async startWithReadyMain() {
    await this.server.start();
    this.launch();
    // A program under a tool starts many times slower.
    const main = await this.mainPage({ timeout: process.env.PLIMO_E2E_WRAP ? 300000 : 30000 });
    await main.run(async (E2E) => {
      E2E.install();
      await E2E.call("shell.ready", {});
    });
    return main;
  }

  // The pages of the main window, in order of arrival.
  mainPage(options = {}) {
    return this.server.waitForPage((p) => p.label === "main", { what: "a page of the main window", ...options });
  }

  diag() {
    try {
      return readFileSync(this.diagFile, "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  }

  // Diagnostic lines without their time stamps.
  diagTexts() {
    return this.diag().map((line) => line.replace(/^\S+ /, ""));
  }

  async waitForDiag(predicate, options = {}) {
    return until(() => this.diagTexts().find(predicate), { what: "a diagnostic line", ...options });
  }

  opened() {
    return readFileSync(this.openedFile, "utf8").split("\n").filter(Boolean);
  }

  // What the session's notification server was asked, one object per call, in order.
  notifications() {
    try {
      return readFileSync(this.notificationsFile, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
    } catch {
      return [];
    }
  }

  // Clicks notification `id` (0: the one shown last) as its user would, through the server.
  async clickNotification(id = 0) {
    await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.Notifications",
      "--object-path", "/org/freedesktop/Notifications",
      "--method", "org.plimo.test.NotificationServer.Click", String(id)], { env: this.programEnvironment() });
  }

  async xdotool(...args) {
    const { stdout } = await run("xdotool", args, { env: { ...process.env, DISPLAY: this.display } });
    return stdout.trim();
  }

  // The shown X windows whose title is exactly `title`.
  async windowsTitled(title) {
    try {
      const out = await this.xdotool("search", "--onlyvisible", "--name", `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
      return out ? out.split("\n") : [];
    } catch (e) {
      // xdotool exits 1 when nothing matches.
      if (e.code === 1) return [];
      throw e;
    }
  }

  // The whole screen as pixels, for checks of what is shown.
  async grab() {
    const { stdout } = await run("import", ["-window", "root", "-depth", "8", "ppm:-"], {
      env: { ...process.env, DISPLAY: this.display },
      encoding: "buffer",
      maxBuffer: 64 * 1024 * 1024,
    });
    return readPpm(stdout);
  }

  // Clicks the middle of what shows in colour `rgb` on screen, with the real pointer, so the page
  // gets a user gesture. When another window hides it, the program's windows are raised in turn.
  async clickColour(rgb, { what = "the target" } = {}) {
    const ids = (await this.xdotool("search", "--onlyvisible", "--name", ".*").catch(() => "")).split("\n").filter(Boolean);
    for (let attempt = 0; attempt <= ids.length; attempt++) {
      if (attempt > 0) {
        await this.xdotool("windowraise", ids[attempt - 1]);
        await sleep(300);
      }
      const shot = await this.grab();
      let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1;
      for (let y = 0; y < shot.height; y += 4) {
        for (let x = 0; x < shot.width; x += 4) {
          const [r, g, b] = shot.pixel(x, y);
          if (r !== rgb[0] || g !== rgb[1] || b !== rgb[2]) continue;
          minX = Math.min(minX, x); maxX = Math.max(maxX, x);
          minY = Math.min(minY, y); maxY = Math.max(maxY, y);
        }
      }
      if (maxX < 0) continue;
      const x = Math.floor((minX + maxX) / 2);
      const y = Math.floor((minY + maxY) / 2);
      await this.xdotool("mousemove", String(x), String(y), "click", "1");
      return { x, y };
    }
    throw new Error(`${what} is nowhere on screen`);
  }

  async screenshot(file) {
    await run("import", ["-window", "root", file], { env: { ...process.env, DISPLAY: this.display } });
  }

  async keepArtefacts(testName) {
    const dir = join(config.artefacts, `${this.name}--${testName}`.replace(/[^A-Za-z0-9._-]+/g, "_"));
    mkdirSync(dir, { recursive: true });
    const notes = [];
    try {
      await this.screenshot(join(dir, "screen.png"));
    } catch (e) {
      notes.push(`screenshot failed: ${e.message}`);
    }
    for (const [from, to] of [[this.diagFile, "diag.txt"], [this.outFile, "program.log"], [this.openedFile, "xdg-open.log"],
      [this.notificationsFile, "notifications.jsonl"]]) {
      if (from && existsSync(from)) copyFileSync(from, join(dir, to));
    }
    writeFileSync(join(dir, "server.json"), JSON.stringify(this.server.dump(), null, 1));
    if (notes.length) writeFileSync(join(dir, "notes.txt"), notes.join("\n") + "\n");
    return dir;
  }

  async stopProgram() {
    for (const helper of this.helpers.splice(0)) await helper.stop();
    for (const other of this.others.splice(0)) await endTree(other);
    await endTree(this.program);
    this.program = null;
  }

  async tearDown() {
    await this.stopProgram();
    await this.xvfb?.stop();
    await this.server.stop();
    if (this.root && !process.env.PLIMO_E2E_KEEP) rmSync(this.root, { recursive: true, force: true });
  }

  // A test of this run: on failure the screen, the diagnostics and the server's view are kept.
  scenario(name, body) {
    return test(name, async (t) => {
      try {
        await body(t);
      } catch (e) {
        const dir = await this.keepArtefacts(name).catch((k) => `(artefacts lost: ${k.message})`);
        t.diagnostic(`artefacts: ${dir}`);
        if (this.ended) t.diagnostic(`the program had ended: ${JSON.stringify(this.ended)}`);
        throw e;
      }
    });
  }
}

// Sets up a harness for one test file, runs `start(h)` (launching the program, say) and tears
// everything down after the file's tests, whatever happens.
export function useHarness(name, { before: beforeHook, after: afterHook }, start = async () => {}, options = {}) {
  const h = new Harness(name, options);
  beforeHook(async () => {
    await h.setUp();
    await start(h);
  }, { timeout: 60000 });
  afterHook(async () => { await h.tearDown(); }, { timeout: 30000 });
  process.on("exit", () => {
    // Last resort when the runner ends abruptly: no process of ours may outlive the tests.
    for (const child of [h.program, ...h.others, ...h.helpers.map((x) => x.child), h.xvfb?.child]) if (child?.pid) signal(-child.pid, "SIGKILL");
  });
  return h;
}

// Lower-case hexadecimal of the UTF-8 bytes of `text`, as window labels are made.
export function hex(text) {
  return Buffer.from(text, "utf8").toString("hex");
}
