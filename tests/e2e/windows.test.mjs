// Content windows of the real program: window.open, window.close and window.reset, counted both
// by the pages that report in and by the X windows on the screen.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { promisify } from "node:util";

import { useHarness, sleep, until, hex } from "./support/harness.mjs";

const execFileAsync = promisify(execFile);

let main;
const h = useHarness("windows", { before, after }, async (h) => {
  main = await h.startWithReadyMain();
});

// Calls a bridge method from `page` and returns the reply.
function call(page, method, args) {
  return page.run((E2E, { method, args }) => E2E.call(method, args), { method, args });
}

async function openContent(key, route, title) {
  const label = `content-${hex(key)}`;
  const since = h.server.pages.length;
  const reply = await call(main, "window.open", { key, route, title });
  assert.deepEqual(reply.value, { id: label }, `window.open ${key}`);
  const page = await h.server.waitForPage((p) => p.label === label, { since, what: `content window ${label}` });
  await page.run((E2E) => { E2E.install(); });
  return page;
}

const windowsGone = (title) => until(async () => (await h.windowsTitled(title)).length === 0, { what: `no window titled ${title}` });

h.scenario("window.open twice with one key gives one window and the same id", async () => {
  const since = h.server.pages.length;
  const first = await call(main, "window.open", { key: "doc.7", route: "#/doc/7", title: "e2e-doc-7" });
  assert.deepEqual(first, { id: first.id, kind: "reply", ok: true, value: { id: "content-646f632e37" } });
  const page = await h.server.waitForPage((p) => p.label === "content-646f632e37", { since, what: "the content window" });
  assert.equal(page.info.href, `${h.home}#/doc/7`);
  assert.deepEqual(page.info.shell.window, { id: "content-646f632e37", role: "content" });
  assert.deepEqual(page.info.shell.caps, [
    "secure.get", "secure.set", "secure.delete", "files.save", "clipboard.image", "window.open", "window.close",
    "window.reset", "cache.fetch", "cache.fetch.cancel", "cache.list", "cache.remove", "cache.clear", "cache.usage",
    "cache.read", "cache.pin",
  ]);

  // Another route, title and width change nothing about the window that is there.
  const second = await call(main, "window.open", { key: "doc.7", route: "#/doc/8", title: "e2e-doc-8", width: 900 });
  assert.deepEqual(second.value, { id: "content-646f632e37" });
  await sleep(1500);
  assert.equal(h.server.pages.slice(since).length, 1, "no page loaded again");
  assert.ok(page.alive(), "the window kept its page");
  assert.equal(await page.run(() => location.href), `${h.home}#/doc/7`);
  assert.equal((await h.windowsTitled("e2e-doc-7")).length, 1, "one window for the key");
  assert.equal((await h.windowsTitled("e2e-doc-8")).length, 0, "no window under the second title");
});

h.scenario("a content window may close itself, the main window may not", async () => {
  const page = await openContent("closer", "#/closer", "e2e-closer");
  // A content window may not use what only the main window has, whatever the arguments.
  for (const method of ["files.download", "files.download.cancel", "notification.permission",
    "notification.request", "notification.show"]) {
    const refused = await call(page, method, { id: 5 });
    assert.deepEqual(refused.error, { code: "UNSUPPORTED", message: method });
  }

  await page.run((E2E) => { E2E.later.push(() => E2E.post({ id: "close", method: "window.close" })); });
  await windowsGone("e2e-closer");
  await until(() => !page.alive(), { what: "the closed window's page to stop" });

  const fromMain = await call(main, "window.close", {});
  assert.deepEqual(fromMain.error, { code: "BAD_INPUT", message: "main window" });
  await sleep(500);
  assert.ok(main.alive(), "the main window stays");
  assert.equal((await h.windowsTitled("Plimo")).length, 1, "the main window is still shown");

  // The key is free again: opening it makes a new window with a new page.
  const again = await openContent("closer", "#/closer", "e2e-closer");
  assert.notEqual(again.id, page.id);
});

h.scenario("window.reset from a content window closes every content window and tells the main window", async () => {
  // Open: doc.7 and closer from the tests above, and this one.
  const other = await openContent("reset.b", "#/reset/b", "e2e-reset-b");
  assert.equal((await h.windowsTitled("Plimo")).length + (await h.windowsTitled("e2e-doc-7")).length +
    (await h.windowsTitled("e2e-closer")).length + (await h.windowsTitled("e2e-reset-b")).length, 4,
    "the main window and three content windows");
  const before = await main.run((E2E) => E2E.received.filter((m) => m.kind === "event").length);

  await other.run((E2E) => { E2E.later.push(() => E2E.post({ id: "reset", method: "window.reset" })); });
  const event = await main.run((E2E) => E2E.waitForEvent("window.sessionChanged", 10000));
  assert.deepEqual(event, { data: {}, kind: "event", type: "window.sessionChanged" });
  for (const title of ["e2e-doc-7", "e2e-reset-b", "e2e-closer"]) await windowsGone(title);
  assert.equal((await h.windowsTitled("Plimo")).length, 1, "only the main window is left");
  const events = await main.run((E2E) => E2E.received.filter((m) => m.kind === "event"));
  assert.equal(events.length, before + 1, "exactly one event");

  // From the main window: content windows close, and nobody is told.
  await openContent("reset.c", "#/reset/c", "e2e-reset-c");
  const reply = await call(main, "window.reset", {});
  assert.equal(reply.ok, true);
  assert.equal(reply.value, null);
  await windowsGone("e2e-reset-c");
  await sleep(1000);
  const after = await main.run((E2E) => E2E.received.filter((m) => m.kind === "event").length);
  assert.equal(after, before + 1, "the main window's own reset sends no event");
});

h.scenario("a content window sent to the start page comes back to its own first address", async () => {
  const page = await openContent("home.check", "#/home/check", "e2e-home-check");
  const since = h.server.pages.length;
  const startPageLoads = () => h.diagTexts().filter((l) => l === "shell: 页面换了 起步页").length;
  const before = startPageLoads();
  // The start page knows no address of its own: what it returns to is the __plimoHome the window
  // gave it, for a content window the address it was opened on.
  await page.run((E2E) => { E2E.later.push(() => { location.href = "plimo-app://localhost/index.html"; }); });
  const back = await h.server.waitForPage((p) => p.label === page.label, { since, what: "the content window's page again" });
  assert.equal(back.info.href, `${h.home}#/home/check`);
  assert.equal(startPageLoads(), before + 1, "the start page loaded in between");
});

// Sixteen content windows, all in the main window's web process; the next answers "too many"
// and makes no window, while an open one is still brought forward by its key.
// The program's icon, as window managers read it: width, height, then ARGB per pixel.
async function netWmIcon(id) {
  const { stdout } = await execFileAsync("xprop", ["-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
    { env: { ...process.env, DISPLAY: h.display } });
  const values = stdout.slice(stdout.indexOf("=") + 1).split(",").map((v) => Number(v.trim()));
  return values.every(Number.isFinite) ? values : [];
}

async function wmHints(id) {
  const { stdout } = await execFileAsync("xprop", ["-id", id, "WM_HINTS"], { env: { ...process.env, DISPLAY: h.display } });
  return stdout;
}

// Every window carries the built-in icon; none carries an old-style icon pixmap, whose drawing
// kept a frame's worth of the toolkit's shared memory per window.
h.scenario("the main window and a content window carry the program's icon, and no icon pixmap", async () => {
  const rgba = readFileSync(new URL("../../web-assets/icons/window-icon.rgba", import.meta.url));
  const expected = [32, 32];
  for (let i = 0; i < rgba.length; i += 4) expected.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  await openContent("iconic", "#/iconic", "e2e-iconic");
  const ids = [...await h.windowsTitled("Plimo"), ...await h.windowsTitled("e2e-iconic")];
  assert.equal(ids.length, 2, "the main window and the content window");
  for (const id of ids) {
    assert.deepEqual(await netWmIcon(id), expected, `the icon of window ${id}`);
    assert.doesNotMatch(await wmHints(id), /icon pixmap|bitmap id # to use for icon/i, `window ${id}`);
  }
  assert.equal((await call(main, "window.reset", {})).ok, true);
  await windowsGone("e2e-iconic");
}, { x11Only: "a window icon is an X window property; under Wayland the compositor takes the icon from the desktop entry the app id names" });

h.scenario("content windows share one web process and stop at sixteen", async () => {
  const LIMIT = 16;
  // The windows of the scenarios before go first: the limit counts every content window.
  assert.equal((await call(main, "window.reset", {})).ok, true);
  await windowsGone("e2e-home-check");
  const keys = Array.from({ length: LIMIT }, (_, i) => `many.${i}`);
  const opened = await Promise.all(keys.map((key) => call(main, "window.open", { key, route: `#/many/${key}`, title: "e2e-many" })));
  for (const reply of opened) assert.equal(reply.ok, true, JSON.stringify(reply));
  await until(async () => (await h.windowsTitled("e2e-many")).length === LIMIT, { timeout: 60000, what: `${LIMIT} content windows` });
  await until(() => keys.every((key) => h.server.pages.some((p) => p.label === `content-${hex(key)}`)),
    { timeout: 60000, what: "every content window's page" });
  const refused = await call(main, "window.open", { key: "one.too.many", route: "#/x", title: "e2e-many" });
  assert.deepEqual([refused.ok, refused.error], [false, { code: "FAILED", message: "too many" }]);
  assert.equal((await call(main, "window.open", { key: keys[3], route: "#/x" })).ok, true);
  await sleep(500);
  assert.equal((await h.windowsTitled("e2e-many")).length, LIMIT, "no window beyond the limit");
  assert.equal(h.webProcesses().length, 1, "one web process for the main window and every content window");
  assert.equal((await call(main, "window.reset", {})).ok, true);
  await windowsGone("e2e-many");
});
