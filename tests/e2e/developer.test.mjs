// The developer build: the home URL from PLIMO_DEV_HOME_URL (a trailing-slash base as Vite's dev
// server wants), the page's console on standard error with the window's label, the Web Inspector
// on F12 and Ctrl+Shift+I, the reload keys, and an app identifier that keeps it apart from an
// installed shell running beside it.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

import { useHarness, config, until } from "./support/harness.mjs";

if (!config.developerProgram) throw new Error("PLIMO_E2E_DEVELOPER_PROGRAM is not set: build plimo-desktop-developer");
const DEV_APP_ID = `${config.appId}.dev`;
// Vite serves a base of "/app/" only with its trailing slash.
const DEV_HOME = `${config.home}/`;

const h = useHarness("developer", { before, after }, async (h) => {
  await h.server.start();
  h.launch(config.developerProgram);
}, { appId: DEV_APP_ID, env: { PLIMO_DEV_HOME_URL: DEV_HOME } });

async function ready(page) {
  await page.run(async (E2E) => { E2E.install(); await E2E.call("shell.ready", {}); });
  return page;
}

async function call(page, method, args) {
  return page.run((E2E, { method, args }) => E2E.call(method, args), { method, args });
}

// The inspector opens docked inside the window it inspects, and its front end is a page of its
// own: each one opened adds a web process to the program.
const webProcesses = () => h.webProcesses().length;

let main;
let content;

h.scenario("the home URL comes from PLIMO_DEV_HOME_URL, and its trailing-slash base is the app", async () => {
  main = await ready(await h.mainPage({ timeout: 30000 }));
  assert.equal(main.info.href, DEV_HOME);
  // The bridge answers there, so the app-address rule took "/app/" for the app's own path.
  const reply = await call(main, "window.open", { key: "devwindow", route: "#/doc/1" });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  content = await ready(await h.server.waitForPage((p) => p.label === reply.value.id, { what: "the content window" }));
  assert.equal(content.info.href, `${DEV_HOME}#/doc/1`);
  assert.ok(h.diagTexts().length > 0, `diag.txt under ${DEV_APP_ID}`);
});

h.scenario("the page's console reaches standard error with the window's label", async () => {
  await main.run(() => {
    console.log("dev-log", { n: 1, 名: "字" }, [2, 3]);
    console.warn("dev-warn");
    console.error(new Error("dev-error"));
    setTimeout(() => { throw new TypeError("dev-uncaught"); });
    Promise.reject(new Error("dev-rejected"));
  });
  await content.run(() => { console.info("dev-content-info"); });
  const expected = [
    /^console main log: dev-log \{"n":1,"名":"字"\} \[2,3\]$/m,
    /^console main warn: dev-warn$/m,
    /^console main error: Error: dev-error$/m,
    // Thrown from code the agent evaluated: where the engine says it came from varies.
    /^console main error: uncaught TypeError: dev-uncaught( \(.+:\d+:\d+\))?$/m,
    /^console main error: unhandled rejection: Error: dev-rejected$/m,
    new RegExp(`^console ${content.label} info: dev-content-info$`, "m"),
  ];
  await until(() => expected.every((line) => line.test(h.output())), { timeout: 20000, what: "every console line" })
    .catch((e) => { throw new Error(`${e.message}\n--- standard error:\n${h.output()}`); });
  assert.ok(!h.diagTexts().some((l) => l.includes("dev-log")), "console lines stay out of diag.txt");
});

h.scenario("F12 and Ctrl+Shift+I open the Web Inspector of the window they are pressed in", async () => {
  const windows = await h.windowsTitled("Plimo");
  assert.equal(windows.length, 2);
  const before = webProcesses();
  for (const [index, key] of ["F12", "ctrl+shift+i"].entries()) {
    await h.focusWindow(windows[index]);
    await h.pressKeys(key);
    await until(() => webProcesses() === before + index + 1, { timeout: 30000, what: `the inspector opened by ${key}` });
  }
});

h.scenario("F5 and Ctrl+R reload the window", async () => {
  const [window] = await h.windowsTitled("Plimo");
  for (const key of ["F5", "ctrl+r"]) {
    const since = h.server.pages.length;
    await h.focusWindow(window);
    await h.pressKeys(key);
    const page = await h.server.waitForPage((p) => p.label === "main", { since, what: `the page reloaded by ${key}` });
    assert.equal(page.info.href, DEV_HOME);
    main = page;
  }
  await ready(main);
});

h.scenario("an installed shell runs beside it with its own instance, data, keyring items and notification identity", async () => {
  assert.equal((await call(main, "secure.set", { key: "dev.token", value: "from the dev build" })).ok, true);
  assert.equal((await call(main, "notification.show", { tag: "dev", title: "dev", body: "b" })).ok, true);
  const [sent] = h.notifications().filter((c) => c.method === "Notify");
  assert.equal(sent.hints["desktop-entry"], DEV_APP_ID);

  // Started with the developer build's environment, PLIMO_DEV_HOME_URL among it.
  const since = h.server.pages.length;
  const other = await h.launchAnother(config.program);
  const installed = await Promise.race([
    h.server.waitForPage((p) => p.label === "main", { since, timeout: 30000, what: "the installed shell's main window" }),
    other.ended.then((how) => { throw new Error(`the installed shell ended at once: ${JSON.stringify(how)}`); }),
  ]);
  assert.equal(installed.info.href, config.home, "the production build reads no PLIMO_DEV_HOME_URL");
  await ready(installed);
  const got = await call(installed, "secure.get", { key: "dev.token" });
  assert.deepEqual([got.ok, got.value], [true, null], JSON.stringify(got));
  assert.ok(existsSync(join(h.dirs.data, config.appId, "logs", "diag.txt")), "the installed shell's own diag.txt");
  assert.equal((await h.windowsTitled("Plimo")).length, 3, "both programs' windows are up");
});
