// Windows that find their way back by themselves: a replacement of the start page that goes
// nowhere, a load that fails once the app runs, the user's reload keys, and web processes that die.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { useHarness, until, sleep } from "./support/harness.mjs";

const h = useHarness("recovery", { before, after }, async (h) => {
  // A desktop session has a Downloads folder.
  mkdirSync(join(h.dirs.home, "Downloads"));
  await h.server.start();
  // The start page finds the home URL answering, yet its replacement is redirected to another
  // site, which the window refuses.
  h.server.home.redirect = `${h.foreignOrigin}/elsewhere`;
  h.launch();
});

let main;
async function ready(page) {
  await page.run(async (E2E) => { E2E.install(); await E2E.call("shell.ready", {}); });
  return page;
}

// The start page's background fills the main window where WebKit's own error page would be white.
const START_PAGE_BACKGROUND = [245, 246, 247];
async function showsStartPage() {
  const shot = await h.grab();
  return [[200, 200], [400, 300], [600, 500]].every(([x, y]) =>
    shot.pixel(x, y).every((v, i) => v === START_PAGE_BACKGROUND[i]));
}

h.scenario("a replacement of the start page that goes nowhere comes back once the home URL works", async () => {
  await h.waitForDiag((l) => /^shell: 页面没载入 https:\/\/127\.0\.0\.1:\d+\/elsewhere (不是页面|被停下) /.test(l),
    { timeout: 30000, what: "the refused replacement" });
  // The start page tries again and again, within its back-off.
  await until(() => h.diagTexts().filter((l) => l === "shell: 页面换了 起步页").length >= 3,
    { timeout: 30000, what: "the start page loaded again" });
  await until(showsStartPage, { timeout: 10000, what: "the start page on screen" });
  h.server.home.redirect = null;
  main = await ready(await h.mainPage({ timeout: 40000, what: "the app once the redirect ended" }));
  assert.equal(main.info.href, h.home);
});

h.scenario("a failed load of an app address waits on the start page and returns to that address", async () => {
  const target = `${h.origin}/app/x?q=after-failure`;
  // The page leaves as soon as the server is gone: it cannot be told so over the network then.
  await main.run((E2E, to) => {
    const timer = setInterval(() => {
      fetch("/e2e/ping", { cache: "no-store" }).catch(() => {
        clearInterval(timer);
        location.href = to;
      });
    }, 100);
  }, target);
  await h.server.stop();
  await h.server.refuse();
  await h.waitForDiag((l) => /^shell: 页面没载入 https:\/\/localhost:\d+\/app\/x 连不上/.test(l), { timeout: 20000 });
  assert.ok(!h.diagTexts().some((l) => l.includes("after-failure")), "no query string in diag.txt");
  await until(showsStartPage, { timeout: 10000, what: "the start page instead of an error page" });
  const since = h.server.pages.length;
  await h.server.start();
  main = await ready(await h.mainPage({ since, timeout: 40000, what: "the app back at the failed address" }));
  assert.equal(main.info.href, target);
});

h.scenario("F5 and Ctrl+R reload the window", async () => {
  const [window] = await h.windowsTitled("Plimo");
  for (const key of ["F5", "ctrl+r"]) {
    const since = h.server.pages.length;
    await h.focusWindow(window);
    await h.pressKeys(key);
    main = await h.mainPage({ since, what: `the page reloaded by ${key}` });
    assert.equal(main.info.href, `${h.origin}/app/x?q=after-failure`);
  }
  await ready(main);
});

h.scenario("windows sharing the web process that dies load their page again, and the app hears what finished meanwhile", async () => {
  const opened = await main.run((E2E) => E2E.call("window.open", { key: "recovery", route: "#/doc/9" }));
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const label = opened.value.id;
  const content = await ready(await h.server.waitForPage((p) => p.label === label, { what: "the content window" }));
  assert.equal(content.info.href, `${h.home}#/doc/9`);

  // A download that ends while the page is gone.
  const started = await main.run((E2E, url) => E2E.call("files.download", { id: "while-gone", url, name: "gone.bin" }),
    `${h.origin}/e2e/bytes?n=200000&ms=3000`);
  assert.equal(started.ok, true, JSON.stringify(started));

  const since = h.server.pages.length;
  // Both windows' pages live in the main window's web process: one kill takes down both.
  const victims = h.webProcesses();
  assert.equal(victims.length, 1, `one web process for both windows (${victims})`);
  process.kill(victims[0], "SIGKILL");
  const [newMain, newContent] = await Promise.all([
    h.server.waitForPage((p) => p.label === "main", { since, timeout: 30000, what: "the main window's page again" }),
    h.server.waitForPage((p) => p.label === label, { since, timeout: 30000, what: "the content window's page again" }),
  ]);
  assert.equal(newContent.info.href, `${h.home}#/doc/9`, "the content window is back on its route");
  await h.waitForDiag((l) => l === "shell: 页面进程没了 崩溃");
  const done = await newMain.run(async (E2E) => {
    E2E.install();
    await E2E.call("shell.ready", {});
    return E2E.waitFor((m) => m.kind === "event" && m.data?.id === "while-gone" && m.type !== "files.download.progress",
      20000, "the download's end");
  }, null, { timeout: 30000 });
  assert.equal(done.type, "files.download.done", JSON.stringify(done));
  // The new web process has the channel for the content window's page too.
  const answered = await newContent.run(async (E2E) => {
    E2E.install();
    return E2E.call("shell.ready", {});
  });
  assert.equal(answered.ok, true, JSON.stringify(answered));
  main = newMain;
  await sleep(500);
  assert.ok(newContent.alive() && main.alive());
});
