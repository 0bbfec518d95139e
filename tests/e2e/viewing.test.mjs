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

const keys = (...sequence) => h.pressKeysIn(window, ...sequence);

async function zoomBecomes(expected, what) {
  let last;
  await until(async () => {
    last = await zoomOfPage();
    return Math.abs(last.outer / last.inner - expected) < 0.02;
  }, { timeout: 10000, what: `${what}: zoom ${expected}` })
    .catch((e) => { throw new Error(`${e.message} (last ${JSON.stringify(last)})`); });
}

h.scenario("the zoom keys step the window's zoom by tenths from 30 % to 300 %, and Ctrl+0 resets it", async () => {
  main = await h.mainPage({ timeout: 30000 });
  [window] = await h.windowsTitled("Plimo");
  // The keys and the wheel the shell takes must not reach the page as well.
  await main.run(() => {
    window.seen = [];
    // Modifier and lock keys pressed on their way (Ctrl, Shift, Num Lock) are the page's.
    addEventListener("keydown", (e) => { if (e.ctrlKey && e.key.length === 1) window.seen.push(`key ${e.key}`); }, true);
    addEventListener("wheel", (e) => window.seen.push(e.ctrlKey ? "ctrl wheel" : "wheel"), true);
  });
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
  const geometry = await h.windowGeometry(window);
  await h.pointTo(geometry.X + 300, geometry.Y + 300);
  await h.wheel("up", 2, { ctrl: true });
  await zoomBecomes(1.2, "two notches up with Ctrl");
  await h.wheel("down", 1, { ctrl: true });
  await zoomBecomes(1.1, "one notch down with Ctrl");
  await h.wheel("down", 3);
  await keys("ctrl+minus");
  await zoomBecomes(1.0, "the plain wheel left it alone, the key after it took it down");
  const seen = await main.run(() => window.seen);
  assert.ok(seen.includes("wheel"), `the plain wheel reaches the page: ${seen}`);
  assert.deepEqual(seen.filter((e) => e !== "wheel"), [], "nor a zoom key nor Ctrl + wheel reached the page");
});

h.scenario("the zoom is the window's own: a content window opened meanwhile starts at 100 %", async () => {
  await keys("ctrl+plus");
  await zoomBecomes(1.1, "the main window zoomed");
  const opened = await main.run(async (E2E) => {
    E2E.install();
    await E2E.call("shell.ready", {});
    return E2E.call("window.open", { key: "zoom", route: "#/doc/1" });
  });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const content = await h.server.waitForPage((p) => p.label === opened.value.id, { what: "the content window" });
  const sizes = await content.run(() => ({ inner: window.innerWidth, outer: window.outerWidth }));
  assert.equal(sizes.inner, sizes.outer, `the content window at 100 %: ${JSON.stringify(sizes)}`);
  await zoomBecomes(1.1, "the main window kept its zoom");
  await keys("ctrl+0");
  await zoomBecomes(1.0, "the main window reset");
});

// Where the engine's find stands, as the page sees it: the found text is the page's selection.
async function found() {
  return main.run(() => {
    const selection = getSelection();
    return {
      text: selection.toString(),
      at: selection.rangeCount ? selection.anchorNode.parentElement?.id ?? null : null,
      height: window.innerHeight,
    };
  });
}

h.scenario("Ctrl+F opens a find bar that finds without regard to case, steps both ways round, and Escape closes", async () => {
  const full = await main.run(() => {
    document.body.innerHTML = ["one", "two", "three"].map((id) => `<p id="${id}">a Needle here</p>`).join("");
    getSelection().removeAllRanges();
    return window.innerHeight;
  });
  await keys("ctrl+f");
  await until(async () => (await found()).height < full, { timeout: 10000, what: "the bar below the page" });
  await h.typeTextIn(window, "NEEDLE");
  let last;
  const standsOn = async (id, what) => until(async () => {
    last = await found();
    return last.at === id && last.text.toLowerCase() === "needle";
  }, { timeout: 10000, what: `${what} (last ${JSON.stringify(last)})` });
  await standsOn("one", "the first match as typed");
  const steps = [
    { press: "Return", at: "two" },
    { press: "Return", at: "three" },
    { press: "Return", at: "one" },
    { press: "shift+Return", at: "three" },
    { press: "shift+Return", at: "two" },
  ];
  for (const { press, at } of steps) {
    await h.pressKeysIn(window, press);
    await standsOn(at, press);
  }
  await h.pressKeysIn(window, "Escape");
  await until(async () => (await found()).height === full, { timeout: 10000, what: "the bar gone" });
});

// GTK's print dialog calls itself so in the program's language; the tests run it in C.UTF-8.
const PRINT_DIALOG = "Print";

async function printDialogComesAndGoes(what) {
  await until(async () => (await h.windowsTitled(PRINT_DIALOG)).length > 0,
    { timeout: 20000, what: `the print dialog from ${what}` });
  // Without a window manager the dialog may not hold the focus: give it the focus, then the key.
  await until(async () => {
    const [dialog] = await h.windowsTitled(PRINT_DIALOG);
    if (dialog === undefined) return true;
    await h.focusWindow(dialog).catch(() => {});
    await h.pressKeys("Escape");
    return (await h.windowsTitled(PRINT_DIALOG)).length === 0;
  }, { timeout: 10000, every: 500, what: `Escape reaching the print dialog from ${what}` });
  await until(async () => (await h.windowsTitled(PRINT_DIALOG)).length === 0,
    { timeout: 10000, what: `the print dialog from ${what} closed by Escape` });
}

h.scenario("Ctrl+P and the page's window.print() open GTK's print dialog, and the page runs on after it", async () => {
  assert.deepEqual(await h.windowsTitled(PRINT_DIALOG), []);
  await keys("ctrl+p");
  await printDialogComesAndGoes("Ctrl+P");
  // window.print() holds the page's script until the dialog is closed.
  await main.run(() => { setTimeout(() => { window.print(); window.printReturned = true; }); });
  await printDialogComesAndGoes("window.print()");
  await until(() => main.run(() => window.printReturned === true), { what: "window.print() returned" });
});
