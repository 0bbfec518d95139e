// Runs the bridge script exactly as the shell builds it (through print-bridge-script) in a fake
// page, for the address rules, the frozen object and the reply paths.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const tool = process.env.PLIMO_PRINT_BRIDGE_SCRIPT ??
  fileURLToPath(new URL("../../build/tests/print-bridge-script", import.meta.url));

function build(home, label = "main", location = "start", localHost = undefined) {
  const args = [home, label, location, "window.__fakeInvoke"];
  if (localHost !== undefined) args.push(localHost);
  return execFileSync(tool, args, { encoding: "utf8" });
}

// A page at `url` with an invoke function the test controls; runs `script` in it.
function page(url, script) {
  const u = new URL(url);
  const calls = [];
  const sandbox = {
    location: { origin: u.origin, pathname: u.pathname, protocol: u.protocol, hostname: u.hostname },
    __fakeInvoke(command, args) {
      return new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
    },
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(script, sandbox);
  return { window: sandbox, calls, run: (code) => vm.runInContext(code, sandbox) };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const MAIN = build("https://plimo.example/app");

test("the bridge appears on app addresses only", () => {
  const cases = [
    ["https://plimo.example/app", true],
    ["https://plimo.example/app/", true],
    ["https://plimo.example/app/x", true],
    ["https://plimo.example/app/x/y?q=1#/r", true],
    ["https://plimo.example/apple", false],
    ["https://plimo.example/", false],
    ["https://plimo.example/about", false],
    ["http://plimo.example/app", false],
    ["https://plimo.example:8443/app", false],
    ["https://other.example/app", false],
  ];
  for (const [url, present] of cases) {
    const { window } = page(url, MAIN);
    assert.equal("__plimoShell" in window, present, url);
    assert.equal("__plimoHome" in window, false, url);
  }
});

test("an empty home path makes every page of the origin an app address", () => {
  const script = build("https://plimo.example/");
  for (const url of ["https://plimo.example/", "https://plimo.example/pricing", "https://plimo.example/app/x"]) {
    assert.ok(page(url, script).window.__plimoShell, url);
  }
  assert.equal(page("https://other.example/", script).window.__plimoShell, undefined);
});

test("the local asset origin gets the home address and no bridge", () => {
  const cases = [
    ["plimo-app://localhost/index.html", "https://plimo.example/app"],
    ["https://plimo-app.localhost/index.html", "https://plimo.example/app"],
    ["http://plimo-app.localhost/index.html", "https://plimo.example/app"],
    ["plimo-app://elsewhere/index.html", undefined],
    ["https://localhost/index.html", undefined],
  ];
  for (const [url, home] of cases) {
    const { window } = page(url, MAIN);
    assert.equal(window.__plimoHome, home, url);
    assert.equal(window.__plimoShell, undefined, url);
  }
  // A window opened on an address reports that address as its home.
  const content = build("https://plimo.example/app", "content-61", "https://plimo.example/app#/doc/1");
  assert.equal(page("plimo-app://localhost/index.html", content).window.__plimoHome,
    "https://plimo.example/app#/doc/1");
});

test("without an http(s) asset host only the shell's own scheme is local", () => {
  const linux = build("https://plimo.example/app", "main", "start", "");
  assert.equal(page("plimo-app://localhost/index.html", linux).window.__plimoHome, "https://plimo.example/app");
  for (const url of ["https://plimo-app.localhost/index.html", "http://plimo-app.localhost/index.html"]) {
    assert.equal("__plimoHome" in page(url, linux).window, false, url);
  }
});

test("the shell object is frozen and describes the window", () => {
  const { window, run } = page("https://plimo.example/app", MAIN);
  const shell = window.__plimoShell;
  assert.equal(shell.protocol, 1);
  assert.equal(shell.platform, "linux");
  assert.equal(shell.store, "direct");
  assert.equal(shell.version, "0.2.5");
  assert.deepEqual({ ...shell.window }, { id: "main", role: "main" });
  assert.equal(shell.caps.length, 21);
  assert.ok(shell.caps.includes("files.download") && shell.caps.includes("notification.show"));
  assert.ok(Object.isFrozen(shell) && Object.isFrozen(shell.caps));
  assert.ok(!Object.isFrozen(shell.window));
  assert.throws(() => run('"use strict"; __plimoShell.version = "9"'), { name: "TypeError" });
  assert.throws(() => run('"use strict"; __plimoShell.caps.push("x")'), { name: "TypeError" });
  assert.throws(() => run('"use strict"; __plimoShell.post = null'), { name: "TypeError" });
  assert.equal(shell.version, "0.2.5");

  const content = page("https://plimo.example/app/x",
    build("https://plimo.example/app", "content-646f632e37", "https://plimo.example/app#/doc/7")).window.__plimoShell;
  assert.deepEqual({ ...content.window }, { id: "content-646f632e37", role: "content" });
  assert.equal(content.caps.length, 16);
  for (const mainOnly of ["files.download", "files.download.cancel", "notification.permission",
    "notification.request", "notification.show"]) {
    assert.ok(!content.caps.includes(mainOnly), mainOnly);
  }
});

test("post hands the message to shell_call and delivers replies in arrival order", async () => {
  const { window, calls } = page("https://plimo.example/app", MAIN);
  const msg = { id: 1, method: "shell.ready" };
  assert.equal(window.__plimoShell.post(msg), undefined);
  window.__plimoShell.post({ id: 2, method: "cache.list" });
  assert.equal(calls.length, 2);
  assert.equal(calls[0].command, "shell_call");
  assert.equal(calls[0].args.msg, msg);

  // No receiver yet: replies wait in __plimoPending, oldest first.
  calls[1].resolve({ kind: "reply", id: 2, ok: true, value: [] });
  await settle();
  calls[0].resolve({ kind: "reply", id: 1, ok: true, value: null });
  await settle();
  assert.deepEqual(Array.from(window.__plimoPending, (m) => m.id), [2, 1]);

  // Once the page installs its receiver, later replies go there.
  const received = [];
  window.__plimoNative = { receive: (m) => received.push(m) };
  window.__plimoShell.post({ id: 3 });
  calls[2].resolve({ kind: "reply", id: 3, ok: true, value: null });
  await settle();
  assert.deepEqual(received.map((m) => m.id), [3]);
  assert.equal(window.__plimoPending.length, 2);
});

test("a rejected call becomes a FAILED reply made in the page", async () => {
  const cases = [
    [{ id: "a", method: "x" }, "a", new Error("not allowed"), "Error: not allowed"],
    [{ method: "x" }, undefined, "denied by acl", "denied by acl"],
    [null, undefined, 42, "42"],
    [undefined, undefined, { toString: () => "custom" }, "custom"],
    ["text", undefined, "e", "e"],
  ];
  for (const [msg, id, error, text] of cases) {
    const { window, calls } = page("https://plimo.example/app", MAIN);
    window.__plimoShell.post(msg);
    calls[0].reject(error);
    await settle();
    assert.equal(window.__plimoPending.length, 1);
    const reply = window.__plimoPending[0];
    assert.deepEqual({ ...reply, error: { ...reply.error } },
      { kind: "reply", id, ok: false, error: { code: "FAILED", message: text } });
    assert.ok("id" in reply);
  }
});
