// The production build has none of the developer build's tools: it reads no PLIMO_DEV_HOME_URL,
// keeps the page's console to itself, opens no inspector and has the plain app identifier.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

import { useHarness, config } from "./support/harness.mjs";

const h = useHarness("production", { before, after }, async (h) => {
  await h.server.start();
  h.launch();
}, { env: { PLIMO_DEV_HOME_URL: `${config.home}/x?from-environment` } });

const webProcesses = () => h.webProcesses().length;

h.scenario("none of the developer build's tools is there", async () => {
  let main = await h.mainPage({ timeout: 30000 });
  assert.equal(main.info.href, config.home, "the built-in home URL, not the environment's");
  await main.run(async (E2E) => {
    E2E.install();
    await E2E.call("shell.ready", {});
    console.log("production-console-line");
    console.error("production-console-line");
  });
  const processes = webProcesses();
  const [window] = await h.windowsTitled("Plimo");
  await h.focusWindow(window);
  // The inspector keys, then a reload: keys are handled in order, so once the reloaded page is
  // there the inspector keys have had their turn.
  const since = h.server.pages.length;
  await h.pressKeys("F12", "ctrl+shift+i", "F5");
  main = await h.mainPage({ since, what: "the page reloaded by F5" });
  await main.run(async (E2E) => { E2E.install(); await E2E.call("shell.ready", {}); });
  assert.equal(webProcesses(), processes, "no inspector front end started");
  assert.ok(!h.output().includes("production-console-line"), h.output());
  assert.ok(existsSync(join(h.dirs.data, config.appId, "logs", "diag.txt")));
  assert.ok(!existsSync(join(h.dirs.data, `${config.appId}.dev`)));
});
