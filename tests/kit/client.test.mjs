// The web app's client module (kit/plimo-client.js) over the bridge script exactly as the shell
// builds it (through print-bridge-script), in fake pages whose native side holds events until
// shell.ready and delivers them with the shell's own delivery expression.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

import { BridgeError, connect } from "../../kit/plimo-client.js";

const tool = process.env.PLIMO_PRINT_BRIDGE_SCRIPT ??
  fileURLToPath(new URL("../../build/tests/print-bridge-script", import.meta.url));
const HOME = "https://plimo.example/app";
const SCRIPT = execFileSync(tool, [HOME, "main", "start", "window.__fakeInvoke"], { encoding: "utf8" });

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The native side of one window: answers calls with `methods`, holds events until the page now in
// the window calls shell.ready, and starts pages in the window (a reload marks it not ready).
function nativeWindow(methods = {}) {
  const native = { ready: false, queue: [], page: null, calls: [] };
  native.deliver = (m) => {
    const text = JSON.stringify(m);
    native.page.run(`window.__plimoNative ? window.__plimoNative.receive(${text}) : ` +
      `(window.__plimoPending = window.__plimoPending || []).push(${text})`);
  };
  native.emit = (type, data) => {
    const event = { kind: "event", type, data };
    if (native.ready) native.deliver(event); else native.queue.push(event);
  };
  native.load = (url = HOME) => {
    native.ready = false;
    const u = new URL(url);
    const sandbox = {
      location: { origin: u.origin, pathname: u.pathname, protocol: u.protocol, hostname: u.hostname },
      __fakeInvoke(command, { msg }) {
        native.calls.push(msg);
        const reply = (ok, body) => ({ kind: "reply", id: msg.id ?? null, ok, ...body });
        if (msg.method === "shell.ready") {
          native.ready = true;
          for (const event of native.queue.splice(0)) native.deliver(event);
          return Promise.resolve(reply(true, { value: null }));
        }
        const handler = methods[msg.method];
        if (!handler) return Promise.resolve(reply(false, { error: { code: "UNSUPPORTED", message: msg.method } }));
        return Promise.resolve().then(() => handler(msg.args)).then(
          (value) => reply(true, { value }),
          (error) => (error instanceof Error ? Promise.reject(error) : reply(false, { error })));
      },
    };
    sandbox.window = sandbox;
    vm.createContext(sandbox);
    vm.runInContext(SCRIPT, sandbox);
    native.page = { window: sandbox, run: (code) => vm.runInContext(code, sandbox) };
    return sandbox;
  };
  return native;
}

test("calls resolve with the value and reject with the error object", async () => {
  const native = nativeWindow({
    "secure.get": ({ key }) => (key === "t" ? "s3cret" : null),
    "secure.set": () => Promise.reject({ code: "BAD_INPUT", message: "value" }),
    "cache.usage": () => { throw new Error("acl refused"); },
  });
  const plimo = connect({ window: native.load() });
  assert.equal(await plimo.call("secure.get", { key: "t" }), "s3cret");
  assert.equal(await plimo.call("secure.get", { key: "u" }), null);

  const failure = await plimo.call("secure.set", { key: "t" }).catch((e) => e);
  assert.ok(failure instanceof BridgeError);
  assert.deepEqual([failure.method, failure.code, failure.message], ["secure.set", "BAD_INPUT", "value"]);
  assert.deepEqual(await plimo.send("secure.set", { key: "t" }),
    { kind: "reply", id: native.calls.at(-1).id, ok: false, error: { code: "BAD_INPUT", message: "value" } });

  // A native call that rejects comes back as the FAILED reply the bridge script makes in the page.
  const refused = await plimo.call("cache.usage").catch((e) => e);
  assert.deepEqual([refused.code, refused.message], ["FAILED", "Error: acl refused"]);
  assert.deepEqual(native.calls.at(-1).args, {}, "absent arguments are sent as an empty object");
  assert.equal(new Set(native.calls.map((m) => m.id)).size, native.calls.length, "every message has its own id");
  assert.equal(plimo.can("files.download"), true);
  assert.equal(plimo.can("shell.ready"), true);
  assert.equal(plimo.can("secure.list"), false);
});

test("outside the web app's addresses there is no client", () => {
  const native = nativeWindow();
  for (const url of ["https://plimo.example/apple", "https://other.example/app"]) {
    assert.equal(connect({ window: native.load(url) }), null, url);
  }
});

test("the first subscriptions say shell.ready once and get the events held while the page loaded", async () => {
  const native = nativeWindow();
  native.emit("cache.fetch.progress", { id: "f", received: 1, total: 2 });
  native.emit("cache.fetch.done", { id: "f", key: "k", src: "https://127.0.0.1:1/t" });
  native.emit("cache.fetch.progress", { id: "g", received: 5, total: null });
  const plimo = connect({ window: native.load() });
  const seen = [];
  plimo.on("cache.fetch.progress", (data) => seen.push(["progress", data.id]));
  plimo.on("cache.fetch.done", (data, event) => seen.push([event.type, data.src]));
  assert.deepEqual(seen, [], "nothing before shell.ready");
  await settle();
  assert.deepEqual(seen, [["progress", "f"], ["cache.fetch.done", "https://127.0.0.1:1/t"], ["progress", "g"]]);
  assert.equal(native.calls.filter((m) => m.method === "shell.ready").length, 1);
  assert.equal(await plimo.ready(), null);
  assert.equal(native.calls.filter((m) => m.method === "shell.ready").length, 1);
});

test("a reload's new page gets what the shell held during the reload; the old page's listeners are gone", async () => {
  const native = nativeWindow();
  const first = [];
  connect({ window: native.load() }).on("files.download.done", (data) => first.push(data.id));
  await settle();
  native.emit("files.download.done", { id: "a", name: "a.txt" });
  assert.deepEqual(first, ["a"]);

  const page = native.load();  // the page reloads: the window is not ready until the new page says so
  native.emit("files.download.done", { id: "b", name: "b.txt" });
  const second = [];
  connect({ window: page }).on("files.download.done", (data) => second.push(data.id));
  await settle();
  native.emit("files.download.done", { id: "c", name: "c.txt" });
  assert.deepEqual(second, ["b", "c"]);
  assert.deepEqual(first, ["a"]);
});

test("replies and events that waited in __plimoPending are taken over, in order", async () => {
  const native = nativeWindow({ "cache.list": () => ({ entries: [] }) });
  const page = native.load();
  // The page said shell.ready and posted before the client was loaded.
  page.__plimoShell.post({ id: "early", method: "shell.ready" });
  page.__plimoShell.post({ id: "early-list", method: "cache.list", args: { ns: "a" } });
  await settle();
  native.emit("notification.open", { data: { n: 1 } });
  native.emit("notification.open", { data: { n: 2 } });
  assert.equal(page.__plimoPending.length, 4);

  const plimo = connect({ window: page, autoReady: false });
  assert.deepEqual(page.__plimoPending, []);
  const opened = [];
  plimo.on("notification.open", ({ data }) => opened.push(data.n));
  assert.deepEqual(opened, [1, 2]);
  native.emit("notification.open", { data: { n: 3 } });
  assert.deepEqual(opened, [1, 2, 3]);
  assert.equal(native.calls.filter((m) => m.method === "shell.ready").length, 1, "autoReady off");
});

test("a second copy of the client joins the first; a receiver the page had keeps what is not the client's", async () => {
  const native = nativeWindow({ "cache.usage": () => ({ total: 7, namespaces: {} }) });
  const page = native.load();
  const own = [];
  page.__plimoNative = { receive: (m) => own.push(m.kind + ":" + (m.id ?? m.type)) };
  const one = connect({ window: page });
  const heard = [];
  one.on("window.sessionChanged", () => heard.push("one"));
  await settle();
  const two = connect({ window: page });
  two.on("window.sessionChanged", () => heard.push("two"));
  const [a, b] = await Promise.all([one.call("cache.usage"), two.call("cache.usage")]);
  assert.equal(a.total + b.total, 14);
  native.deliver({ kind: "event", type: "window.sessionChanged", data: {} });
  assert.deepEqual(heard, ["one", "two"]);

  page.__plimoShell.post({ id: "page-own", method: "cache.usage" });
  await settle();
  assert.deepEqual(own, ["event:window.sessionChanged", "reply:page-own"]);
});

test("an ended subscription hears nothing; a listener that throws keeps the event from no other", async () => {
  const native = nativeWindow();
  const page = native.load();
  const faults = [];
  page.reportError = (e) => faults.push(e.message);
  const plimo = connect({ window: page });
  const heard = [];
  const stop = plimo.on("cache.fetch.failed", (data) => heard.push("stopped " + data.id));
  plimo.on("cache.fetch.failed", () => { throw new Error("listener fault"); });
  plimo.on("cache.fetch.failed", (data) => heard.push("kept " + data.id));
  await settle();
  stop();
  native.emit("cache.fetch.failed", { id: "x", reason: "network" });
  assert.deepEqual(heard, ["kept x"]);
  assert.deepEqual(faults, ["listener fault"], "the fault is reported, not swallowed");
});
