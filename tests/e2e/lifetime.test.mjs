// How the real program lives and ends: one instance per user session, closing the main window
// hides it while a tray host shows the icon, and ends the program when none does (the test display
// has none until a test puts one up).
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, until } from "./support/harness.mjs";

let main;
const h = useHarness("lifetime", { before, after }, async (h) => {
  await h.server.start();
  h.launch();
  main = await h.mainPage({ timeout: 30000 });
});

async function mainWindowId() {
  return until(async () => {
    const ids = await h.windowsTitled("Plimo");
    return ids.length === 1 ? ids[0] : undefined;
  }, { what: "one shown window titled Plimo" });
}

h.scenario("a second start shows the running instance's main window and leaves with status 0", async () => {
  const id = await mainWindowId();
  // Out of sight the way an iconified window is, behind the program's back.
  await h.hideWindow(id);
  await until(async () => !(await h.windowsTitled("Plimo")).includes(id), { what: "the main window out of sight" });
  const since = h.server.pages.length;

  let outcome = null;
  (await h.launchAnother()).ended.then((e) => { outcome = e; });
  const ended = await until(() => outcome, { timeout: 20000, what: "the second start to end" });
  assert.deepEqual(ended, { code: 0, signal: null });

  await until(async () => (await h.windowsTitled("Plimo")).includes(id), { what: "the first main window shown again" });
  assert.deepEqual(await h.windowsTitled("Plimo"), [id], "no other window of the program");
  assert.deepEqual(h.server.pages.slice(since).map((p) => p.info.href), [], "the second start loaded no page");
  assert.equal(h.ended, null, "the first instance runs on");
  assert.ok(main.alive(), "its page stays");
});

// A panel that starts after the program (autostart at login) brings a StatusNotifierWatcher to
// the session bus late; from then on the icon is shown, and closing the main window hides it.
h.scenario("a tray host that comes after start-up: closing the main window hides it and the program runs on", async () => {
  const id = await mainWindowId();
  const watcher = h.startHelper("PLIMO_E2E_SNI_WATCHER", { onProgramBus: true });
  await watcher.line((l) => l.startsWith("registered "), { what: "the tray indicator registered with the late watcher" });

  await h.requestClose(id);
  await until(async () => !(await h.windowsTitled("Plimo")).includes(id), { what: "the main window hidden" });
  assert.equal(await main.run(() => document.visibilityState !== undefined), true, "the page still answers");
  assert.equal(h.ended, null, "the program runs on");
  assert.ok(!h.diagTexts().includes("shell: 托盘没有显示，关主窗口即退出"), "no quit for want of a tray");

  // The way back the test can take without a real panel: a second start shows the window.
  let outcome = null;
  (await h.launchAnother()).ended.then((e) => { outcome = e; });
  await until(() => outcome, { timeout: 20000, what: "the second start to end" });
  // Under Wayland the window shown again is a new surface of the compositor's: only one is asked for.
  await mainWindowId();

  // The panel goes away again: the next scenario closes with no host at all.
  await watcher.stop();
});

// Last: it ends the program, with work under way that must end with it: a fetch whose server
// is still sending, a window being opened and a cached body being read from the listener.
h.scenario("closing the main window when no tray host shows the icon (any more) ends the program with status 0, also with work in flight", async () => {
  await h.waitForDiag((l) => l.startsWith("shell: 托盘不可用 "), { what: "the note that no tray host is there" });
  // Taken first: the window being opened is titled Plimo too.
  const id = await mainWindowId();
  const started = await main.run(async (E2E, origin) => {
    E2E.install();
    await E2E.call("shell.ready", {});
    const done = E2E.waitFor((m) => m.kind === "event" && m.data && m.data.id === "whole" &&
      (m.type === "cache.fetch.done" || m.type === "cache.fetch.failed"), 60000, "the quick fetch");
    const quick = await E2E.call("cache.fetch", { ns: "quit", key: "whole", id: "whole", url: `${origin}/e2e/bytes?n=4000000` });
    if (!quick.ok) throw new Error(JSON.stringify(quick.error));
    const entry = await done;
    if (entry.type !== "cache.fetch.done") throw new Error(JSON.stringify(entry.data));
    // Read one piece of the cached body and leave the rest of the answer waiting on the listener.
    const reader = (await fetch(entry.data.src)).body.getReader();
    const first = await reader.read();
    window.__heldReader = reader;
    const slow = await E2E.call("cache.fetch", { ns: "quit", key: "slow", id: "slow", url: `${origin}/e2e/bytes?n=1000000&ms=600000` });
    E2E.call("window.open", { key: "quitting", route: "#/quitting" });
    return { read: first.value ? first.value.length : 0, slow: slow.ok };
  }, h.origin, { timeout: 90000 });
  assert.ok(started.read > 0, "a piece of the cached body arrived");
  assert.equal(started.slow, true, "the slow fetch is under way");
  await h.requestClose(id);
  const ended = await until(() => h.ended, { timeout: 30000, what: "the program to end" });
  assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null });
});
