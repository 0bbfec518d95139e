// Runs the real program for the end-to-end tests: its own display (an X server, Xvfb, or with
// PLIMO_E2E_DISPLAY=wayland a headless Wayland compositor, sway), a private session bus
// (dbus-run-session) with the services support/session.sh starts on it, HOME and the XDG folders
// in a fresh temporary folder, and an `xdg-open` first on PATH that only writes down what it was
// given. On a failed test it keeps a screenshot, the diagnostics file and what the server saw; it
// always ends every process it started.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, chmodSync,
  copyFileSync, rmSync, openSync, closeSync, readlinkSync, realpathSync, chownSync } from "node:fs";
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

// The kind of display every run of this process gets. Under Wayland no X server is reachable at
// all (DISPLAY unset, no Xwayland), so a path that needs X fails instead of quietly taking it.
export const displayKind = (() => {
  const kind = process.env.PLIMO_E2E_DISPLAY || "x11";
  if (kind !== "x11" && kind !== "wayland") throw new Error(`PLIMO_E2E_DISPLAY is ${kind}: x11 or wayland`);
  return kind;
})();
export const onWayland = displayKind === "wayland";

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

  // What the program and the tools need to reach this display.
  environment() {
    return { DISPLAY: this.display, GDK_BACKEND: "x11" };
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

// A headless Wayland compositor for one run: sway on wlroots' headless backend with the CPU
// renderer, no Xwayland and no bar, every window floating at the size it asks for (as on a GNOME
// desktop rather than tiled) and activation requests obeyed. It has what a person's session has
// and Weston's headless backend lacks: a seat (the clipboard needs one), xdg-activation, virtual
// keyboards (tools/virtual_keyboard.cpp) and pointers (tools/virtual_pointer.cpp), whose cursor it
// moves and clicks itself. Its IPC says which windows are shown where (`swaymsg`), `grim` takes
// screenshots. Sway will not run as root, so under root it runs as nobody, in a folder of its
// own; clients reach its socket by its path.
class Sway {
  constructor(screen, scale) {
    const [width, height] = screen.split("x").map(Number);
    this.width = width;
    this.height = height;
    this.scale = scale;
  }

  environment() {
    return { WAYLAND_DISPLAY: this.socket, GDK_BACKEND: "wayland" };
  }

  toolEnvironment() {
    const env = { ...process.env, ...this.environment() };
    delete env.DISPLAY;
    return env;
  }

  async start() {
    this.dir = mkdtempSync(join(tmpdir(), "plimo-e2e-sway-"));
    const asRoot = process.getuid() === 0;
    const config = join(this.dir, "config");
    writeFileSync(config, [
      "xwayland disable",
      `output HEADLESS-1 mode --custom ${this.width}x${this.height}@60Hz scale ${this.scale} position 0 0`,
      "for_window [title=\".*\"] floating enable",
      "default_border none",
      "default_floating_border none",
      "focus_on_window_activation focus",
      "",
    ].join("\n"));
    if (asRoot) {
      chownSync(this.dir, 65534, 65534);
      chownSync(config, 65534, 65534);
    }
    const env = {
      PATH: process.env.PATH, HOME: this.dir, XDG_RUNTIME_DIR: this.dir,
      WLR_BACKENDS: "headless", WLR_RENDERER: "pixman", WLR_HEADLESS_OUTPUTS: "1", WLR_LIBINPUT_NO_DEVICES: "1",
    };
    const command = asRoot ? ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", config]
      : ["sway", "-c", config];
    this.log = join(this.dir, "sway.log");
    const log = openSync(this.log, "a");
    this.child = spawn(command[0], command.slice(1), { env, stdio: ["ignore", log, log], detached: true });
    closeSync(log);
    let ended = false;
    this.child.once("exit", () => { ended = true; });
    // Ready once its output has the size asked for: the configuration has been applied.
    await until(async () => {
      if (ended) throw new Error(`sway ended: ${readFileSync(this.log, "utf8")}`);
      const names = readdirSync(this.dir);
      const socket = names.find((n) => /^wayland-\d+$/.test(n));
      const ipc = names.find((n) => /^sway-ipc\..*\.sock$/.test(n));
      if (!socket || !ipc) return false;
      this.socket = join(this.dir, socket);
      this.ipc = join(this.dir, ipc);
      const outputs = JSON.parse(await this.swaymsg("-t", "get_outputs").catch(() => "[]"));
      return outputs.some((o) => o.current_mode?.width === this.width && o.current_mode?.height === this.height && o.scale === this.scale);
    }, { timeout: 20000, what: "sway and its output" });
    this.display = this.socket;
    // A seat without a pointer device gives no client pointer events, whatever its cursor does.
    const tool = process.env.PLIMO_E2E_VIRTUAL_POINTER;
    if (!tool) throw new Error("PLIMO_E2E_VIRTUAL_POINTER is not set: build the e2e tools (scripts/test.sh names them) and run through ctest");
    this.pointer = new Helper(tool, this.toolEnvironment(), [], { stdin: true });
    await this.pointer.line((l) => l === "ready", { what: "the pointer on the seat" });
    return this.display;
  }

  async swaymsg(...args) {
    const { stdout } = await run("swaymsg", ["-s", this.ipc, ...args], { env: this.toolEnvironment(), maxBuffer: 16 * 1024 * 1024 });
    return stdout;
  }

  // Runs a sway command on the window `id`.
  async command(id, what) {
    const [reply] = JSON.parse(await this.swaymsg(`[con_id=${id}] ${what}`));
    if (!reply.success) throw new Error(`swaymsg ${what} on ${id}: ${reply.error}`);
  }

  // The windows shown on the visible workspace: container id, title, process, whether it has the
  // keyboard, and its rectangle in device pixels (sway counts in logical ones).
  async toplevels() {
    const out = [];
    const walk = (node) => {
      if (node.pid && node.visible) {
        const r = node.rect;
        out.push({ id: String(node.id), title: node.name ?? "", pid: node.pid, focused: node.focused,
          X: r.x * this.scale, Y: r.y * this.scale, WIDTH: r.width * this.scale, HEIGHT: r.height * this.scale });
      }
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
    };
    walk(JSON.parse(await this.swaymsg("-t", "get_tree")));
    return out;
  }

  async grab() {
    const { stdout } = await run("grim", ["-t", "ppm", "-"], { env: this.toolEnvironment(), encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
    return readPpm(stdout);
  }

  async screenshot(file) {
    await run("grim", [file], { env: this.toolEnvironment() });
  }

  async stop() {
    if (this.pointer) await this.pointer.stop();
    await endTree(this.child);
    if (this.dir && !process.env.PLIMO_E2E_KEEP) rmSync(this.dir, { recursive: true, force: true });
  }
}

// A process a test starts beside the program (a tray host, say), ended with the program. It
// writes one line per thing it did to its standard output.
class Helper {
  // `stdin`: the helper gets a pipe as its standard input, for the test to end.
  constructor(program, env, args, { stdin = false } = {}) {
    this.lines = [];
    this.child = spawn(program, args, { env, stdio: [stdin ? "pipe" : "ignore", "pipe", "pipe"], detached: true });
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
// display's size in device pixels and `scale` its scale factor (GDK_SCALE on X11, the output's
// scale under Wayland); `env` adds to the program's environment.
export class Harness {
  // `appId`: the identifier of the program this file launches, whose folders the harness reads.
  // `x11Only`: why this file's cases cannot run under Wayland; there they are all skipped, saying so.
  constructor(name, { screen = "1280x1024", scale = 1, env = {}, appId = config.appId, x11Only = null } = {}) {
    this.name = name;
    this.appId = appId;
    this.screen = screen;
    this.scale = scale;
    this.extraEnv = env;
    this.skipReason = onWayland && x11Only ? `X11 only: ${x11Only}` : null;
    // Processes started beside the program, ended with it.
    this.helpers = [];
    this.server = new TestServer({ port: config.port, certDir: config.certDir });
    this.program = null;
    // How the program ended, when it ended on its own.
    this.ended = null;
    // Further starts of the program beside the first.
    this.others = [];
    // Windows taken out of sight so far: each goes to a workspace of its own.
    this.hidings = 0;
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
    this.screenServer = onWayland ? new Sway(this.screen, this.scale) : new Xvfb(this.screen);
    this.display = await this.screenServer.start();
  }

  // What a process needs to reach the run's display (and, under Wayland, nothing that reaches X).
  displayEnvironment() {
    const env = this.screenServer.environment();
    if (!onWayland && this.scale !== 1) env.GDK_SCALE = String(this.scale);
    return env;
  }

  // The environment of a tool run against the display, with the harness's own environment.
  toolEnvironment() {
    const env = { ...process.env, ...this.displayEnvironment() };
    if (onWayland) delete env.DISPLAY;
    return env;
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
      ...this.displayEnvironment(),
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
  // Under Wayland it comes with an activation token, as a launcher starts a program.
  async launchAnother(program = config.program) {
    const env = this.programEnvironment();
    if (onWayland) env.XDG_ACTIVATION_TOKEN = await this.activationToken();
    const out = openSync(join(this.root, `program-${this.others.length + 2}.log`), "a");
    const child = spawn(program, [], { env, stdio: ["ignore", out, out], detached: true });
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
    const env = onProgramBus ? this.programEnvironment() : this.toolEnvironment();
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

  // Asks window `id` to close, as a window manager does for its close button.
  async requestClose(id) {
    if (onWayland) return this.screenServer.command(id, "kill");
    const tool = process.env.PLIMO_E2E_CLOSE_REQUEST;
    if (!tool) throw new Error("PLIMO_E2E_CLOSE_REQUEST is not set: build the e2e-close-request target and run through ctest");
    await run(tool, [id], { env: this.toolEnvironment() });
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

  // Clicks notification `id` (0: the one shown last) as its user would, through the server. Under
  // Wayland the server sends the click's activation token first, as a desktop's server does.
  async clickNotification(id = 0) {
    const click = onWayland ? ["ClickWithToken", String(id), await this.activationToken()] : ["Click", String(id)];
    await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.Notifications",
      "--object-path", "/org/freedesktop/Notifications",
      "--method", `org.plimo.test.NotificationServer.${click[0]}`, ...click.slice(1)], { env: this.programEnvironment() });
  }

  // A fresh activation token of the Wayland compositor, as a launcher or a notification server
  // gets one for the person's click.
  async activationToken() {
    const { stdout } = await run(this.waylandTool("PLIMO_E2E_ACTIVATION_TOKEN"), [], { env: this.toolEnvironment() });
    return stdout.trim();
  }

  // The e2e build's Wayland tool that `variable` names.
  waylandTool(variable) {
    const tool = process.env[variable];
    if (!tool) throw new Error(`${variable} is not set: build the e2e tools (scripts/test.sh names them) and run through ctest`);
    return tool;
  }

  // xdotool drives the X display only; under Wayland a call fails loudly, and a case that needs
  // what only it can do (the pointer, say) is marked X11-only.
  async xdotool(...args) {
    if (onWayland) throw new Error("xdotool needs X11: under Wayland use the harness's keyboard and window calls");
    const { stdout } = await run("xdotool", args, { env: this.toolEnvironment() });
    return stdout.trim();
  }

  // Gives window `id` the keyboard: the test display has no window manager, and under Wayland no
  // pointer to click with.
  async focusWindow(id) {
    if (onWayland) {
      await this.screenServer.command(id, "focus");
      return until(async () => (await this.screenServer.toplevels()).find((w) => w.id === id)?.focused, { what: `window ${id} focused` });
    }
    await this.xdotool("windowfocus", "--sync", id);
  }

  // Presses keys in the window that has the keyboard, each named as xdotool names them
  // ("ctrl+a", "Return", "F5"); under Wayland through a virtual keyboard on the seat.
  async pressKeys(...keys) {
    if (onWayland) return void await run(this.waylandTool("PLIMO_E2E_VIRTUAL_KEYBOARD"), ["keys", ...keys], { env: this.toolEnvironment() });
    await this.xdotool("key", ...keys);
  }

  // Types `text` into the window that has the keyboard.
  async typeText(text) {
    if (onWayland) return void await run(this.waylandTool("PLIMO_E2E_VIRTUAL_KEYBOARD"), ["type", text], { env: this.toolEnvironment() });
    await this.xdotool("type", "--delay", "30", text);
  }

  // Presses keys in window `id`: on X sent to that window (xdotool --window), under Wayland typed
  // once it has the keyboard.
  async pressKeysIn(id, ...keys) {
    await this.focusWindow(id);
    if (onWayland) return this.pressKeys(...keys);
    for (const key of keys) await this.xdotool("key", "--window", id, key);
  }

  async typeTextIn(id, text) {
    if (onWayland) {
      await this.focusWindow(id);
      return this.typeText(text);
    }
    await this.xdotool("type", "--window", id, text);
  }

  // Moves the pointer to (x, y) of the screen, in device pixels; sway places it in logical ones.
  async pointTo(x, y) {
    if (onWayland) return this.seatCursor(`set ${x / this.scale} ${y / this.scale}`);
    await this.xdotool("mousemove", String(x), String(y));
  }

  // A click of the first button where the pointer is.
  async click() {
    if (onWayland) {
      await this.seatCursor("press button1");
      return this.seatCursor("release button1");
    }
    await this.xdotool("click", "1");
  }

  // `notches` turns of the wheel where the pointer is, up or down, with Ctrl held when `ctrl`.
  async wheel(direction, notches, { ctrl = false } = {}) {
    const button = direction === "up" ? 4 : 5;
    if (!onWayland) {
      if (ctrl) await this.xdotool("keydown", "ctrl");
      await this.xdotool("click", "--repeat", String(notches), String(button));
      if (ctrl) await this.xdotool("keyup", "ctrl");
      return;
    }
    let holder = null;
    if (ctrl) {
      holder = new Helper(this.waylandTool("PLIMO_E2E_VIRTUAL_KEYBOARD"), this.toolEnvironment(), ["hold", "ctrl"], { stdin: true });
      this.helpers.push(holder);
      await holder.line((l) => l === "held", { what: "Ctrl held down" });
    }
    const pointer = this.screenServer.pointer;
    const before = pointer.lines.filter((l) => l === "turned").length;
    // One notch at a time: the page sees separate turns, as from a mouse.
    for (let i = 1; i <= notches; i++) {
      pointer.child.stdin.write(`wheel ${direction === "up" ? -1 : 1}\n`);
      await until(() => pointer.lines.filter((l) => l === "turned").length === before + i, { what: "a notch of the wheel" });
    }
    if (holder) {
      holder.child.stdin.end();
      await until(() => holder.exited, { what: "Ctrl let go" });
    }
  }

  async seatCursor(what) {
    const [reply] = JSON.parse(await this.screenServer.swaymsg(`seat seat0 cursor ${what}`));
    if (!reply.success) throw new Error(`seat cursor ${what}: ${reply.error}`);
  }

  // Takes window `id` out of sight behind the program's back, as when its user iconifies it (the
  // test display has no window manager to do that): unmapped on X, moved to a workspace not shown
  // under Wayland. Presenting the window brings it back.
  async hideWindow(id) {
    if (onWayland) return this.screenServer.command(id, `move container to workspace hidden-${++this.hidings}`);
    await this.xdotool("windowunmap", id);
  }

  // The shown top-level windows whose title is exactly `title`: X window ids, or under Wayland the
  // compositor's container ids (a window hidden by the program and shown again gets a new one).
  async windowsTitled(title) {
    if (onWayland) return (await this.screenServer.toplevels()).filter((w) => w.title === title).map((w) => w.id);
    try {
      const out = await this.xdotool("search", "--onlyvisible", "--name", `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
      return out ? out.split("\n") : [];
    } catch (e) {
      // xdotool exits 1 when nothing matches.
      if (e.code === 1) return [];
      throw e;
    }
  }

  // Where window `id` (of windowsTitled) is on the screen, in device pixels: { X, Y, WIDTH, HEIGHT }.
  // Under Wayland the rectangle is the surface's, whose client-side decorations and shadow the
  // program draws itself.
  async windowGeometry(id) {
    if (onWayland) {
      const shown = (await this.screenServer.toplevels()).find((w) => w.id === id);
      if (!shown) throw new Error(`window ${id} is not shown`);
      return { X: shown.X, Y: shown.Y, WIDTH: shown.WIDTH, HEIGHT: shown.HEIGHT };
    }
    return Object.fromEntries((await this.xdotool("getwindowgeometry", "--shell", id))
      .split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
  }

  // The whole screen as pixels, for checks of what is shown.
  async grab() {
    if (onWayland) return this.screenServer.grab();
    const { stdout } = await run("import", ["-window", "root", "-depth", "8", "ppm:-"], {
      env: this.toolEnvironment(),
      encoding: "buffer",
      maxBuffer: 64 * 1024 * 1024,
    });
    return readPpm(stdout);
  }

  // Clicks the middle of what shows in colour `rgb` on screen, with the real pointer, so the page
  // gets a user gesture. When another window hides it, the program's windows are raised in turn.
  async clickColour(rgb, { what = "the target" } = {}) {
    const ids = onWayland ? (await this.screenServer.toplevels()).map((w) => w.id)
      : (await this.xdotool("search", "--onlyvisible", "--name", ".*").catch(() => "")).split("\n").filter(Boolean);
    for (let attempt = 0; attempt <= ids.length; attempt++) {
      if (attempt > 0) {
        if (onWayland) await this.screenServer.command(ids[attempt - 1], "focus");
        else await this.xdotool("windowraise", ids[attempt - 1]);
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
      await this.pointTo(x, y);
      await this.click();
      return { x, y };
    }
    throw new Error(`${what} is nowhere on screen`);
  }

  async screenshot(file) {
    if (onWayland) return this.screenServer.screenshot(file);
    await run("import", ["-window", "root", file], { env: this.toolEnvironment() });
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
      [this.notificationsFile, "notifications.jsonl"], [this.screenServer?.log, "sway.log"]]) {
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
    await this.screenServer?.stop();
    await this.server.stop();
    if (this.root && !process.env.PLIMO_E2E_KEEP) rmSync(this.root, { recursive: true, force: true });
  }

  // A test of this run: on failure the screen, the diagnostics and the server's view are kept.
  // `x11Only` says why the case cannot run under Wayland, where it is skipped with that reason.
  scenario(name, body, { x11Only = null } = {}) {
    const skip = this.skipReason ?? (onWayland && x11Only ? `X11 only: ${x11Only}` : null);
    if (skip) return test(name, { skip }, () => {});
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
    if (h.skipReason) return;
    await h.setUp();
    await start(h);
  }, { timeout: 60000 });
  afterHook(async () => { if (!h.skipReason) await h.tearDown(); }, { timeout: 30000 });
  process.on("exit", () => {
    // Last resort when the runner ends abruptly: no process of ours may outlive the tests.
    for (const child of [h.program, ...h.others, ...h.helpers.map((x) => x.child), h.screenServer?.child]) if (child?.pid) signal(-child.pid, "SIGKILL");
  });
  return h;
}

// Lower-case hexadecimal of the UTF-8 bytes of `text`, as window labels are made.
export function hex(text) {
  return Buffer.from(text, "utf8").toString("hex");
}
