// Window fit on a screen whose work area is smaller than the minimum window size once scaled:
// 1600 x 1000 device pixels at scale 2 (GDK_SCALE on X11, the output's scale under Wayland, where
// GDK reports the whole output as the work area) are 800 x 500 application pixels.
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, until } from "./support/harness.mjs";

const h = useHarness("fit", { before, after }, async (h) => {
  await h.startWithReadyMain();
}, { screen: "1600x1000", scale: 2 });

const geometry = (id) => h.windowGeometry(id);

h.scenario("at scale 2 the main window takes the fitted size, below the minimum, and stays on the screen", async () => {
  const [id] = await until(async () => {
    const ids = await h.windowsTitled("Plimo");
    return ids.length === 1 ? ids : undefined;
  }, { what: "the main window on screen" });
  // Fitted: width max(min(1200, 0.94 * 800), min(800, 760)) = 760, height
  // max(min(800, 0.94 * 500 - 40), min(500 - 40, 520)) = 460; twice that in device pixels, centred.
  const expected = { X: 40, Y: 40, WIDTH: 1520, HEIGHT: 920 };
  const seen = await until(async () => {
    const g = await geometry(id);
    return g.WIDTH === expected.WIDTH && g.HEIGHT === expected.HEIGHT ? g : undefined;
  }, { what: "the main window at its fitted size" }).catch(async (e) => {
    throw new Error(`${e.message}: it is ${JSON.stringify(await geometry(id))}`);
  });
  assert.deepEqual({ X: seen.X, Y: seen.Y, WIDTH: seen.WIDTH, HEIGHT: seen.HEIGHT }, expected);
});
