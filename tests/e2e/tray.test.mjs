// The tray next to an XEmbed tray (tint2 and similar panels), which has no StatusNotifierWatcher:
// the icon goes into that tray, it keeps the program reachable, and start-up is quiet about it.
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, until } from "./support/harness.mjs";

let tray;
let main;
const h = useHarness("tray", { before, after }, async (h) => {
  tray = h.startHelper("PLIMO_E2E_XEMBED_TRAY");
  await tray.line((l) => l === "ready", { what: "the XEmbed tray" });
  await h.server.start();
  h.launch();
  main = await h.mainPage({ timeout: 30000 });
}, { x11Only: "an XEmbed tray is an X window protocol; under Wayland only StatusNotifierItem hosts exist (lifetime.test.mjs)" });

h.scenario("in an XEmbed tray the icon keeps the program: closing hides the main window, a click on the icon brings it back, and GTK says nothing", async () => {
  const docked = await tray.line((l) => l.startsWith("docked "), { what: "the tray icon docked" });
  const icon = docked.slice("docked ".length);
  // The icon carries the program's title too.
  const mainWindows = async () => (await h.windowsTitled("Plimo")).filter((id) => id !== icon);
  const [id] = await until(async () => {
    const ids = await mainWindows();
    return ids.length === 1 ? ids : undefined;
  }, { what: "the main window on screen" });

  await h.requestClose(id);
  await until(async () => !(await mainWindows()).includes(id), { what: "the main window hidden" });
  assert.equal(await main.run(() => document.title !== undefined), true, "the page still answers");
  assert.equal(h.ended, null, "the program runs on");

  await h.xdotool("mousemove", "--window", icon, "8", "8", "click", "1");
  await until(async () => (await mainWindows()).includes(id), { what: "the main window shown by the icon's left click" });

  const criticals = h.output().split("\n").filter((l) => l.includes("CRITICAL"));
  assert.deepEqual(criticals, [], "no GTK critical during start-up and docking");
});
