// What a page is given by default, in the real program: an app page asks the user for its location
// once per run (the dialog found and answered here), a document that moved out of the app is
// denied without a dialog, and spelling is checked in the languages of the user's locale.
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { onWayland, useHarness, until, sleep } from "./support/harness.mjs";

const PROMPT = "权限请求";
const PERMISSION_DENIED = 1;

let main;
const h = useHarness("permissions", { before, after }, async (h) => {
  main = await h.startWithReadyMain();
}, { env: { LANG: "en_US.UTF-8", LANGUAGE: "en_US" } });

// Starts a location request in the page; its outcome is read with `outcome()`.
function askForLocation(page, slot) {
  return page.run((E2E, slot) => {
    window.__located ??= {};
    window.__located[slot] = null;
    navigator.geolocation.getCurrentPosition(
      () => { window.__located[slot] = { ok: true }; },
      (e) => { window.__located[slot] = { ok: false, code: e.code }; },
      { timeout: 20000 });
    return true;
  }, slot);
}

function outcome(page, slot) {
  return until(() => page.run((E2E, slot) => window.__located?.[slot] ?? undefined, slot),
    { timeout: 40000, what: `the outcome of location request ${slot}` });
}

// xdotool matches names on WM_NAME, which GTK writes as compound text for a Chinese title: on X
// the dialog is told by its name read back, among the visible windows. The compositor under
// Wayland has the title as it was set.
async function prompts() {
  if (onWayland) return h.windowsTitled(PROMPT);
  const ids = (await h.xdotool("search", "--onlyvisible", "--name", ".*").catch(() => "")).split("\n").filter(Boolean);
  const named = await Promise.all(ids.map(async (id) => [id, await h.xdotool("getwindowname", id).catch(() => "")]));
  return named.filter(([, name]) => name.trim() === PROMPT).map(([id]) => id);
}

h.scenario("spelling is checked in the locale's languages that have a dictionary", async () => {
  const line = await h.waitForDiag((l) => l.startsWith("shell: 拼写检查 "));
  assert.match(line, /^shell: 拼写检查 (.*,)?en_US(,.*)?$/, line);
});

h.scenario("an app page's location request is put to the user once and the answer kept for the run", async () => {
  assert.deepEqual(await prompts(), [], "no dialog before the page asks");
  await askForLocation(main, "first");
  const [dialog] = await until(async () => {
    const ids = await prompts();
    return ids.length === 1 ? ids : undefined;
  }, { timeout: 20000, what: "the permission dialog" });
  // Nothing reaches the page while the user has not answered.
  assert.equal(await main.run(() => window.__located.first), null);
  await h.focusWindow(dialog);
  await h.pressKeys("alt+a");
  await until(async () => (await prompts()).length === 0, { what: "the dialog gone" });
  const first = await outcome(main, "first");
  // Without a location service the position is unavailable, but the permission was given.
  assert.notEqual(first.code, PERMISSION_DENIED, JSON.stringify(first));

  await askForLocation(main, "second");
  const second = await outcome(main, "second");
  assert.notEqual(second.code, PERMISSION_DENIED, JSON.stringify(second));
  assert.deepEqual(await prompts(), [], "asked once per run");
});

h.scenario("a document that moved out of the app is denied without a dialog", async () => {
  // A fresh document: the engine keeps a document's location answer for as long as it lives.
  const since = h.server.pages.length;
  await main.run((E2E) => { E2E.later.push(() => { location.reload(); }); return true; });
  main = await h.mainPage({ since, what: "the app reloaded in the main window" });
  await main.run(() => { history.replaceState(null, "", "/elsewhere"); return location.pathname; });
  await askForLocation(main, "moved");
  const moved = await outcome(main, "moved");
  assert.equal(moved.code, PERMISSION_DENIED, JSON.stringify(moved));
  // A dialog would have come up with the request, before the answer.
  await sleep(200);
  assert.deepEqual(await prompts(), []);
});
