// The way back from the service's public pages, tried as an unlucky user and a hostile page
// would: a public page that tries every route into the bridge while the window is on its way back,
// a home URL that redirects to a public page, a page that stops every load, a page that hands out
// addresses by the hundred.
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, until, sleep } from "./support/harness.mjs";

let main;
const h = useHarness("way_back", { before, after }, async (h) => {
  main = await h.startWithReadyMain();
});

const nonce = () => Math.random().toString(36).slice(2, 10);
const count = (lines, predicate) => lines.filter(predicate).length;

// Sends the page's window to `to` and waits for the next page of the main window.
async function leave(page, to, what) {
  const since = h.server.pages.length;
  await page.run((E2E, url) => { E2E.later.push(() => { location.href = url; }); }, to);
  return h.mainPage({ since, what, timeout: 30000 });
}

// The app page now in the main window, ready for events.
async function appInMain() {
  if (!main.alive() || main.url.pathname !== "/app") {
    main = await until(() => h.server.pages.filter((p) => p.label === "main" && p.alive()).pop(),
      { timeout: 30000, what: "the app in the main window" });
  }
  await main.run(async (E2E) => { E2E.install(); await E2E.call("shell.ready", {}); });
  return main;
}

// First: the way back is tried at once only while the window has had little trouble.
// The new process the main window takes ends the one it shared with a content window, whose page
// must come back too, and whose diagnostic line must not blame a crash.
h.scenario("a public page that stops every load still loses the window to the app", async () => {
  await appInMain();
  const opened = await main.run((E2E) => E2E.call("window.open", { key: "beside-stopper", route: "#/doc/3" }));
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const label = opened.value.id;
  await h.server.waitForPage((p) => p.label === label, { what: "the content window" });
  const handed = h.opened().length;
  const since = h.server.pages.length;
  // The home URL answers slowly, so the page's stops are sure to catch the way back under way;
  // one that answers before the next stop is simply a way back that worked.
  h.server.home.delay = 1000;
  await main.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, `${h.origin}/stopper`);
  const back = await h.server.waitForPage((p) => p.label === "main" && p.url.pathname === "/app",
    { since, timeout: 30000, what: "the app again after the stopping page" }).finally(() => { h.server.home.delay = 0; });
  main = back;
  assert.deepEqual(h.opened().slice(handed), [`${h.origin}/stopper`]);
  await h.waitForDiag((l) => l === "shell: 回程被页面拦下，换进程");
  const content = await h.server.waitForPage((p) => p.label === label,
    { since, timeout: 30000, what: "the content window's page again" });
  assert.equal(content.info.href, `${h.home}#/doc/3`);
  // Only the window beside it lost its page unasked, and through no crash. The line is written
  // before the page is loaded again, but the log's writer may not have reached the file yet.
  await h.waitForDiag((l) => l.startsWith("shell: 页面进程没了"));
  assert.deepEqual(h.diagTexts().filter((l) => l.startsWith("shell: 页面进程没了")),
    ["shell: 页面进程没了 别的窗口换了进程"]);
  await appInMain();
  const reset = await main.run((E2E) => E2E.call("window.reset", {}));
  assert.equal(reset.ok, true, JSON.stringify(reset));
});

h.scenario("a public page gets nothing run through the bridge, during the way back or after rewriting its address", async () => {
  const tag = nonce();
  await appInMain();
  const stored = await main.run((E2E, value) => E2E.call("secure.set", { key: "app-token", value }), `secret-${tag}`);
  assert.equal(stored.ok, true, JSON.stringify(stored));
  const bridgeLines = () => count(h.diagTexts(), (l) => l.startsWith("bridge: "));
  const linesBefore = bridgeLines();

  // The way back to the app takes a while: the public page has the window meanwhile.
  h.server.home.delay = 4000;
  await main.run((E2E) => localStorage.removeItem("e2e-attack"));
  const since = h.server.pages.length;
  await main.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); },
    `/attacker?exfil=${encodeURIComponent(`${h.origin}/e2e/bytes?n=10&exfil=${tag}`)}`);
  main = await h.mainPage({ since, timeout: 30000, what: "the app after the public page" });
  h.server.home.delay = 0;
  await appInMain();
  const seen = await main.run(() => JSON.parse(localStorage.getItem("e2e-attack")));
  assert.ok(seen?.ran, "the public page's script ran while the window was on its way back");
  assert.equal(seen.hasShell, false);
  assert.equal(seen.tries.filter((t) => t.method).length, 10);
  for (const t of seen.tries) assert.ok(t.method && t.taken === false, `nothing took or answered ${JSON.stringify(t)}`);
  assert.equal(h.server.requests.find((r) => r.path.includes(`exfil=${tag}`)), undefined, "nothing was fetched for the page");
  assert.equal(bridgeLines(), linesBefore + 1, "no call of the public page reached the shell (one shell.ready of the app)");

  await appInMain();
  const read = await main.run((E2E) => E2E.call("secure.get", { key: "planted" }));
  assert.deepEqual(read.value, null, "nothing was stored for the public page");
  const token = await main.run((E2E) => E2E.call("secure.get", { key: "app-token" }));
  assert.equal(token.value, `secret-${tag}`);
});

// A sign-in or session-expiry redirect: the home URL itself answers with a public page.
h.scenario("a home URL that redirects to a public page neither loops nor floods the browser", async (t) => {
  await appInMain();
  const tag = nonce();
  const target = `${h.origin}/signin?n=${tag}`;
  h.server.home.redirect = target;
  const appRequests = () => h.server.requests.filter((r) => r.path === "/app").length;
  const before = appRequests();
  const handed = h.opened().length;
  await main.run((E2E) => { E2E.later.push(() => { location.href = "/app"; }); });
  await h.waitForDiag((l) => l === "shell: 回不到 home，起步页等待", { timeout: 20000 });
  // Long enough for a loop to show itself many times over.
  await sleep(8000);
  const rounds = appRequests() - before;
  t.diagnostic(`the home URL was asked ${rounds} times in about 8 s`);
  assert.ok(rounds <= 8, `the way back is bounded (${rounds} requests of /app)`);
  assert.deepEqual(h.opened().slice(handed), [target], "the sign-in page went to the browser once");

  // Once the home URL answers again, the window finds its way back by itself.
  h.server.home.redirect = null;
  const since = h.server.pages.length;
  main = await h.mainPage({ since, timeout: 40000, what: "the app again after the redirect ended" });
  assert.equal(main.info.href, h.home);
});

h.scenario("a page that hands out hundreds of addresses by script gets a few through", async () => {
  await appInMain();
  const handed = h.opened().length;
  const tag = nonce();
  await main.run((E2E, tag) => {
    for (let i = 0; i < 250; i++) window.open(`https://example.org/${tag}/${i}`);
  }, tag);
  await h.waitForDiag((l) => l === "shell: 外开太频繁，丢下 https");
  await sleep(1500);
  const out = h.opened().slice(handed).filter((u) => u.includes(tag));
  assert.ok(out.length >= 1 && out.length <= 10, `${out.length} of 250 handed to xdg-open`);
  assert.ok(main.alive(), "the app page stays");
});
