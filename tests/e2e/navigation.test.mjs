// The navigation policy of the real program: what stays in a window, what is refused, and what is
// handed to the system's programs (a fake xdg-open on PATH writes down what it gets).
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, sleep, until, hex } from "./support/harness.mjs";

let main;
const h = useHarness("navigation", { before, after }, async (h) => {
  await h.server.start();
  h.launch();
  main = await h.mainPage({ timeout: 30000 });
});

const nonce = () => Math.random().toString(36).slice(2, 10);
const count = (lines, line) => lines.filter((l) => l === line).length;

// Clicks a link in the page as a script would: a plain one, or one with target=_blank.
function click(page, href, target) {
  return page.run((E2E, { href, target }) => {
    const link = document.createElement("a");
    link.href = href;
    if (target) link.target = target;
    link.textContent = href;
    document.body.append(link);
    E2E.later.push(() => link.click());
  }, { href, target });
}

// A colour nothing else on screen has: the area a person is to click.
const TARGET = [18, 171, 52];

// Makes the whole page one link (or a button that calls window.open) and clicks it with the real
// pointer: the engine lets a page open windows only in answer to a person's gesture.
async function clickAsPerson(page, href, { target = "_blank", byScript = false } = {}) {
  await page.run((E2E, { href, target, byScript, rgb }) => {
    const link = document.createElement("a");
    link.href = href;
    if (target) link.target = target;
    link.style.cssText = "position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647;display:block;" +
      `background:rgb(${rgb.join(",")})`;
    link.addEventListener("click", (event) => {
      if (byScript) {
        event.preventDefault();
        window.open(href);
      }
      setTimeout(() => link.remove(), 300);
    });
    document.body.append(link);
  }, { href, target, byScript, rgb: TARGET });
  await sleep(300);
  await h.clickColour(TARGET, { what: `the link to ${href}` });
}

// The app page now in the main window. A test that failed half-way may have left the window
// elsewhere; then it is brought back, so one fault does not fail every later test.
async function mainApp() {
  if (main.alive()) return main;
  const live = h.server.pages.filter((p) => p.info.top && p.alive() && !p.label?.startsWith("content-"));
  const current = live[live.length - 1];
  if (!current) throw new Error("the main window shows no page of the test server");
  if (current.label === "main") return (main = current);
  const since = h.server.pages.length;
  await current.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, h.home);
  return (main = await h.mainPage({ since, what: "the app in the main window" }));
}

h.scenario("navigations off the app are cancelled and the page stays", async () => {
  const n = nonce();
  const cases = [
    [`${h.foreignOrigin}/elsewhere?n=${n}`, "https"],
    [`http://localhost:${h.server.port}/app?n=${n}`, "http"],
    [`https://example.invalid/?n=${n}`, "https"],
    [`mailto:someone@example.com?subject=${n}`, "mailto"],
  ];
  for (const [target, scheme] of cases) {
    const line = `shell: 挡下导航 ${scheme}`;
    const before = count(h.diagTexts(), line);
    const since = h.server.pages.length;
    await click(main, target);
    await h.waitForDiag(() => count(h.diagTexts(), line) > before, { what: `the refusal of ${target}` });
    await sleep(800);
    assert.equal(h.server.pages.length, since, `no page loaded for ${target}`);
    assert.ok(main.alive(), `the app page stays after ${target}`);
  }
  assert.equal(h.server.requests.find((r) => r.path.includes(n)), undefined, "no request left for a refused address");
  assert.deepEqual(h.opened(), [], "nothing was handed to the system");
  assert.equal(await main.run(() => location.href), h.home);
});

h.scenario("links with a target to other sites go to the system's programs", async (t) => {
  await mainApp();
  const n = nonce();
  const cases = [
    [`https://example.org/path?n=${n}`, "link"],
    [`mailto:someone@example.com?subject=${n}`, "link"],
    [`https://example.net/opened-by-script?n=${n}`, "script"],
  ];
  const since = h.server.pages.length;
  for (const [target, how] of cases) {
    const handed = h.opened().length;
    await clickAsPerson(main, target, { byScript: how === "script" });
    await until(() => h.opened().length > handed, { what: `${target} handed to xdg-open` });
    assert.equal(h.opened()[handed], target);
  }
  await sleep(800);
  assert.equal(h.server.pages.length, since, "no window of the program loaded anything");
  assert.ok(main.alive(), "the app page stays");
  t.diagnostic(`handed out: ${h.opened().join(" ")}`);
});

h.scenario("a link into the app with a target opens a content window on its route, once", async () => {
  await mainApp();
  const target = `${h.origin}/app#/doc/42`;
  const label = `content-${hex(`route:${hex(target)}`)}`;
  const since = h.server.pages.length;
  await clickAsPerson(main, target);
  const content = await h.server.waitForPage((p) => p.label === label, { since, what: `content window ${label}` });
  assert.equal(content.info.href, target);
  assert.equal(content.info.shell.window.role, "content");

  await clickAsPerson(main, target);
  await sleep(1500);
  assert.equal(h.server.pages.slice(since).filter((p) => p.label === label).length, 1, "the second click opens no second window");
  assert.ok(content.alive(), "the content window kept its page");
  assert.equal((await h.windowsTitled("Plimo")).length, 2, "the main window and one content window");
  assert.deepEqual(h.opened().filter((u) => u.includes("/doc/42")), [], "nothing of the app went to the browser");
});

// A navigation that never commits leaves the page where it was: the page stays ready for its
// events, and what it fetches goes on. A slow cache.fetch started before shows both: its done
// event reaches the page only if neither was undone.
h.scenario("navigations that never commit leave the app page ready and its fetches running", async () => {
  await mainApp();
  const ready = await main.run(async (E2E) => { E2E.install(); return E2E.call("shell.ready", {}); });
  assert.equal(ready.ok, true);
  const cases = [
    {
      what: "a server redirect to another site",
      target: (n) => `/app/redirect?to=${encodeURIComponent(`${h.foreignOrigin}/elsewhere?n=${n}`)}`,
      // The refusal of the redirect's target.
      settled: async () => {
        const line = "shell: 挡下导航 https";
        const before = count(h.diagTexts(), line);
        return () => h.waitForDiag(() => count(h.diagTexts(), line) > before, { what: "the refusal of the redirect" });
      },
    },
    {
      what: "an answer that is a download",
      target: (n) => `/app/attachment?n=${n}`,
      // The finished download, whose folder is then shown with the fake xdg-open.
      settled: async () => {
        const handed = h.opened().length;
        const before = count(h.diagTexts(), "download: 完成");
        return async () => {
          await h.waitForDiag(() => count(h.diagTexts(), "download: 完成") > before, { what: "the finished download" });
          await until(() => h.opened().length > handed, { what: "the download's folder shown" });
        };
      },
    },
  ];
  for (const c of cases) {
    const n = nonce();
    const reply = await main.run((E2E, args) => E2E.call("cache.fetch", args),
      { ns: "e2e", key: `nav-${n}`, id: n, url: `${h.origin}/e2e/bytes?n=300000&ms=6000&tag=${n}` });
    assert.deepEqual(reply.value, {}, `cache.fetch accepted before ${c.what}: ${JSON.stringify(reply)}`);
    const since = h.server.pages.length;
    const settled = await c.settled();
    await main.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, c.target(n));
    await settled();
    assert.ok(!h.server.sentBodies.some((b) => b.path.includes(n)), `the fetch was still running when ${c.what} ended`);

    const done = await main.run((E2E, id) => E2E.waitFor((m) => m.kind === "event" && m.data?.id === id &&
      m.type !== "cache.fetch.progress", 20000, "the fetch's last event"), n, { timeout: 30000 });
    assert.equal(done.type, "cache.fetch.done", `the fetch ended well after ${c.what}: ${JSON.stringify(done)}`);
    // The same page answered all along (a page blocks its polling while it waits, so how
    // recently it polled says nothing here).
    assert.deepEqual(h.server.pages.slice(since).filter((p) => p.info.top).map((p) => p.info.href), [],
      `no page loaded for ${c.what}`);
    assert.equal(await main.run(() => location.href), h.home, `the app page stays after ${c.what}`);
  }
});

// An app address may answer with a redirect out of the app; what counts is where the load ends.
h.scenario("a redirect from an app address to a public page goes to the browser and the window returns", async () => {
  await mainApp();
  const n = nonce();
  const target = `${h.origin}/pricing?n=${n}`;
  const handed = h.opened().length;
  const since = h.server.pages.length;
  await main.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); },
    `/app/redirect?to=${encodeURIComponent(target)}`);
  await until(() => h.opened().length > handed, { what: "/pricing handed to xdg-open" });
  const back = await h.mainPage({ since, what: "the app again in the main window" });
  main = back;
  assert.equal(back.info.href, h.home, "the window is back on the home URL");
  await sleep(1000);
  assert.deepEqual(h.opened().slice(handed), [target], "handed out once, at the address the redirect led to");
  const stayed = h.server.pages.slice(since).filter((p) => p.url.pathname === "/pricing" && p.alive());
  assert.deepEqual(stayed.map((p) => p.info.href), [], "the public page does not stay in the window");
});

// Last: when it fails, the window may be left on the public page.
h.scenario("a public page of the service goes to the browser and the window returns to the app", async () => {
  await mainApp();
  const n = nonce();
  const target = `${h.origin}/pricing?n=${n}`;
  const handed = h.opened().length;
  const since = h.server.pages.length;
  await click(main, target);
  await until(() => h.opened().length > handed, { what: "/pricing handed to xdg-open" });
  const back = await h.mainPage({ since, what: "the app again in the main window" });
  main = back;
  assert.equal(back.info.href, h.home, "the window is back on the home URL");
  await sleep(1000);
  assert.deepEqual(h.opened().slice(handed), [target], "handed out once");
  const stayed = h.server.pages.slice(since).filter((p) => p.url.pathname === "/pricing" && p.alive());
  assert.deepEqual(stayed.map((p) => p.info.href), [], "the public page does not stay in the window");
  assert.equal(await back.run(() => location.href), h.home);
});
