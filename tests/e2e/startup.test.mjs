// Start-up of the real program: the packaged start page waits while the service is down, then
// gives way to the web application and leaves the history.
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, sleep, until } from "./support/harness.mjs";

const h = useHarness("startup", { before, after });

// Connection attempts closer together than this belong to one probe (one per address tried).
const SAME_PROBE_MS = 400;

function probes(attempts) {
  const groups = [];
  for (const at of attempts) {
    if (groups.length && at - groups[groups.length - 1] < SAME_PROBE_MS) continue;
    groups.push(at);
  }
  return groups;
}

// Dark pixels (text) in a band across the middle of the main window, and how much of the band is
// the page's light background. Read from a screenshot.
async function middleOfMainWindow() {
  const [id] = await h.windowsTitled("Plimo");
  if (!id) return null;
  const geometry = await h.windowGeometry(id);
  const shot = await h.grab();
  const cx = geometry.X + Math.floor(geometry.WIDTH / 2);
  const cy = geometry.Y + Math.floor(geometry.HEIGHT / 2);
  let dark = 0;
  let light = 0;
  let total = 0;
  for (let y = cy - 40; y <= cy + 40; y++) {
    for (let x = cx - 200; x <= cx + 200; x++) {
      const [r, g, b] = shot.pixel(x, y);
      total++;
      if (r + g + b < 3 * 110) dark++;
      if (r > 230 && g > 230 && b > 230) light++;
    }
  }
  return { dark, light, total };
}

let main;

h.scenario("the start page waits while the service is down and then replaces itself with the app", async (t) => {
  await h.server.refuse();
  h.launch();

  await until(() => probes(h.server.attempts).length >= 1, { timeout: 20000, what: "the first probe" });
  const afterFirst = probes(h.server.attempts).length === 1 ? await middleOfMainWindow() : null;
  const judgedFirst = afterFirst && probes(h.server.attempts).length === 1;

  await until(() => probes(h.server.attempts).length >= 3, { timeout: 10000, what: "three probes" });
  await sleep(300);
  const afterThird = await middleOfMainWindow();
  t.diagnostic(`middle of the window after the first probe: ${JSON.stringify(afterFirst)}, after the third: ${JSON.stringify(afterThird)}`);
  const [first, second, third] = probes(h.server.attempts);
  assert.ok(second - first >= 800 && second - first <= 1800, `a failed probe is retried after 1 s (took ${second - first} ms)`);
  assert.ok(third - second >= 1700 && third - second <= 3000, `the second retry waits 2 s (took ${third - second} ms)`);

  // The next probe is due 4 s after the third; the service comes up before that.
  await h.server.start();
  const upAt = Date.now();
  main = await h.mainPage({ timeout: 15000 });
  assert.equal(main.info.href, h.home, "the main window shows the home URL");
  assert.ok(main.at - upAt < 8000, "the page came with the next probe");

  // The probe and then the navigation reached the service, nothing before it was up.
  const appRequests = h.server.requests.filter((r) => r.path === "/app");
  assert.ok(appRequests.length >= 2, `a probe and a page load of /app (saw ${appRequests.length})`);
  assert.equal(h.server.pages.length, 1, "no page loaded while the service was down");

  assert.ok(afterThird, "the main window is on screen");
  assert.ok(afterThird.light > afterThird.total / 2, "the start page painted its light background");
  assert.ok(afterThird.dark > 20, `after two failed probes the status line is shown (${afterThird.dark} dark pixels)`);
  if (judgedFirst) {
    assert.equal(afterFirst.dark, 0, "one failed probe shows nothing");
  } else {
    t.diagnostic("the screen after the first probe could not be taken before the second one; not judged");
  }

  // The page-load hook names the page that starts loading: first the start page, then the app.
  const changes = h.diagTexts().filter((l) => l.startsWith("shell: 页面换了 "));
  assert.deepEqual(changes.slice(0, 2), ["shell: 页面换了 起步页", "shell: 页面换了 home"]);
});

h.scenario("the app page has the bridge and not the start page's global", async () => {
  assert.ok(main, "the app loaded");
  const { info } = main;
  assert.equal(info.hasShell, true);
  assert.equal(info.hasHome, false);
  assert.equal(info.top, true);
  assert.equal(info.pending, null, "nothing was pending before the page asked");
  assert.deepEqual(info.shell.window, { id: "main", role: "main" });
  assert.equal(info.shell.protocol, 1);
  assert.equal(info.shell.platform, "linux");
  assert.equal(info.shell.store, "direct");
  assert.equal(info.shell.version, "0.2.5");
  assert.ok(info.shell.frozen && info.shell.capsFrozen, "the shell object and its caps are frozen");
  assert.deepEqual(info.shell.caps, [
    "secure.get", "secure.set", "secure.delete", "files.download", "files.download.cancel", "files.save",
    "clipboard.image", "window.open", "window.close", "window.reset", "cache.fetch", "cache.fetch.cancel",
    "cache.list", "cache.remove", "cache.clear", "cache.usage", "cache.read", "cache.pin",
    "notification.permission", "notification.request", "notification.show",
  ]);
});

h.scenario("going back from the app never returns to the start page", async () => {
  assert.ok(main, "the app loaded");
  // The start page replaced itself: the app is the first entry of the history.
  assert.equal(main.info.historyLength, 1, "the start page left no history entry");

  // Back works at all: /app -> /app/x -> back loads /app again.
  let since = h.server.pages.length;
  await main.run((E2E) => { E2E.later.push(() => { location.href = "/app/x"; }); });
  const sub = await h.mainPage({ since, what: "/app/x in the main window" });
  assert.equal(sub.url.pathname, "/app/x");
  assert.equal(sub.info.hasShell, true, "/app/x is an app address");

  since = h.server.pages.length;
  await sub.run((E2E) => { E2E.later.push(() => history.back()); });
  const again = await h.mainPage({ since, what: "/app after going back" });
  assert.equal(again.info.href, h.home);

  // Back from the first entry: nothing may happen.
  const startPageLoads = () => h.diagTexts().filter((l) => l === "shell: 页面换了 起步页").length;
  const loadsBefore = startPageLoads();
  since = h.server.pages.length;
  await again.run((E2E) => { E2E.later.push(() => history.back()); });
  await sleep(3000);
  assert.equal(startPageLoads(), loadsBefore, "the start page did not load again");
  assert.equal(h.server.pages.length, since, "no page loaded");
  assert.ok(again.alive(), "the app page is still there");
  assert.equal(await again.run(() => location.href), h.home);
});
