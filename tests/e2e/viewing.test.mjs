// What a browser gives the person reading a page, in every shell window: zoom by keys and by
// Ctrl + wheel, a find bar, and printing through GTK's print dialog from Ctrl+P and window.print().
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, until } from "./support/harness.mjs";

const h = useHarness("viewing", { before, after }, async (h) => {
  await h.server.start();
  h.launch();
});

let main;
let window;

// The page lays itself out in CSS pixels: at zoom z a viewport of W device pixels is W / z wide.
async function zoomOfPage() {
  return main.run(() => ({ inner: window.innerWidth, outer: window.outerWidth }));
}

async function keys(...sequence) {
  await h.xdotool("windowfocus", "--sync", window);
  for (const key of sequence) await h.xdotool("key", "--window", window, key);
}

async function zoomBecomes(expected, what) {
  let last;
  await until(async () => {
    last = await zoomOfPage();
    return Math.abs(last.outer / last.inner - expected) < 0.02;
  }, { timeout: 10000, what: `${what}: zoom ${expected} (last ${JSON.stringify(last)})` });
}

h.scenario("the zoom keys step the window's zoom by tenths from 30 % to 300 %, and Ctrl+0 resets it", async () => {
  main = await h.mainPage({ timeout: 30000 });
  [window] = await h.windowsTitled("Plimo");
  const start = await zoomOfPage();
  assert.equal(start.inner, start.outer, "a window starts at 100 %");
  const cases = [
    { press: ["ctrl+plus"], zoom: 1.1 },
    { press: ["ctrl+equal", "ctrl+KP_Add"], zoom: 1.3 },
    { press: ["ctrl+minus"], zoom: 1.2 },
    { press: ["ctrl+0"], zoom: 1.0 },
    { press: Array(12).fill("ctrl+minus"), zoom: 0.3 },
    { press: ["ctrl+KP_0"], zoom: 1.0 },
    { press: Array(25).fill("ctrl+equal"), zoom: 3.0 },
    { press: ["ctrl+0"], zoom: 1.0 },
  ];
  for (const { press, zoom } of cases) {
    await keys(...press);
    await zoomBecomes(zoom, press.join(" "));
  }
});

h.scenario("Ctrl + wheel zooms and the plain wheel does not", async () => {
  const geometry = Object.fromEntries((await h.xdotool("getwindowgeometry", "--shell", window))
    .split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
  await h.xdotool("mousemove", String(geometry.X + 300), String(geometry.Y + 300));
  // Wheel up is button 4, down button 5.
  await h.xdotool("keydown", "ctrl");
  await h.xdotool("click", "--repeat", "2", "4");
  await h.xdotool("keyup", "ctrl");
  await zoomBecomes(1.2, "two notches up with Ctrl");
  await h.xdotool("keydown", "ctrl");
  await h.xdotool("click", "5");
  await h.xdotool("keyup", "ctrl");
  await zoomBecomes(1.1, "one notch down with Ctrl");
  await h.xdotool("click", "--repeat", "3", "5");
  await keys("ctrl+minus");
  await zoomBecomes(1.0, "the plain wheel left it alone, the key after it took it down");
});
