// Files in the real program: a download into the Downloads folder with its progress, final name,
// zone mark and reveal; a cached entry saved through the real Save-As dialog, driven with the
// keyboard as a person would; an image put on the real clipboard and pasted back.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { onWayland, useHarness, until } from "./support/harness.mjs";
import { png } from "./support/png.mjs";

const run = promisify(execFile);

let main;
let downloads;
const h = useHarness("files", { before, after }, async (h) => {
  // A fresh account: no Downloads folder until the first download makes one.
  downloads = join(h.dirs.home, "Downloads");
  main = await h.startWithReadyMain();
});

// The zone mark as Linux keeps it, read through Python's os.getxattr (Node has no call for it).
async function zoneMark(path) {
  const { stdout } = await run("python3", ["-c",
    "import os,sys; sys.stdout.write(os.getxattr(sys.argv[1], 'user.Zone.Identifier').hex())", path]);
  return Buffer.from(stdout, "hex").toString("latin1");
}

const ZONE_MARK = "[ZoneTransfer]\r\nZoneId=3\r\n";

h.scenario("a fresh account without a Downloads folder gets one with the first download", async () => {
  assert.equal(existsSync(downloads), false, "the account starts without one");
  const end = await main.run(async (E2E, { url }) => {
    const done = E2E.waitFor((m) => m.kind === "event" && m.data && m.data.id === "fresh" &&
      (m.type === "files.download.done" || m.type === "files.download.failed"), 60000, "the end of the download");
    const reply = await E2E.call("files.download", { id: "fresh", url, name: "first.bin" });
    if (!reply.ok) throw new Error("files.download: " + JSON.stringify(reply.error));
    return done;
  }, { url: `${h.origin}/e2e/bytes?n=1000` }, { timeout: 70000 });
  assert.equal(end.type, "files.download.done", JSON.stringify(end));
  assert.equal(readFileSync(join(downloads, "first.bin")).length, 1000);
});

h.scenario("a download reports progress, lands under a free name with the zone mark and is revealed", async () => {
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(downloads, "季度 report.pdf"), "an older file of the same name");
  const size = 300000;
  const events = await main.run(async (E2E, { url }) => {
    const done = E2E.waitFor((m) => m.kind === "event" && m.data && m.data.id === "dl-1" &&
      (m.type === "files.download.done" || m.type === "files.download.failed"), 60000, "the end of the download");
    const reply = await E2E.call("files.download", { id: "dl-1", url, name: "季度 report.pdf" });
    if (!reply.ok) throw new Error("files.download: " + JSON.stringify(reply.error));
    await done;
    return E2E.received.filter((m) => m.kind === "event" && m.data && m.data.id === "dl-1");
  }, { url: `${h.origin}/e2e/bytes?n=${size}&ms=2000` }, { timeout: 70000 });

  const last = events[events.length - 1];
  assert.equal(last.type, "files.download.done", JSON.stringify(events));
  assert.equal(last.data.name, "季度 report (1).pdf");
  const progress = events.filter((e) => e.type === "files.download.progress");
  assert.ok(progress.length >= 2, `progress while the body trickled in, and the final one: ${JSON.stringify(progress)}`);
  assert.deepEqual(progress[progress.length - 1].data, { id: "dl-1", received: size, total: size });
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].data.received >= progress[i - 1].data.received);

  const saved = join(downloads, "季度 report (1).pdf");
  assert.equal(readFileSync(saved).length, size);
  assert.equal(readFileSync(join(downloads, "季度 report.pdf"), "utf8"), "an older file of the same name");
  assert.deepEqual(readdirSync(downloads).filter((n) => n.endsWith(".part")), []);
  assert.equal(await zoneMark(saved), ZONE_MARK);
  // No file manager on the private bus: the reveal opens the folder instead.
  await until(() => h.opened().includes(downloads), { what: `xdg-open of ${downloads}` });
  const lines = h.diagTexts();
  for (const line of ["download: 开始 id=dl-1 host=localhost", "download: 完成 id=dl-1", "download: 在访达中指出 id=dl-1"]) {
    assert.ok(lines.includes(line), `${line} in ${JSON.stringify(lines)}`);
  }
});

// Starts files.save in the page; the reply is read later with saveReply().
function startSave(args) {
  return main.run(async (E2E, args) => {
    window.__saveReply = E2E.call("files.save", args, 120000);
    return true;
  }, args);
}

function saveReply() {
  return main.run(async () => window.__saveReply, null, { timeout: 60000 });
}

async function saveDialog() {
  const [id] = await until(async () => {
    const ids = await h.windowsTitled("另存为");
    return ids.length ? ids : undefined;
  }, { timeout: 30000, what: "the Save-As dialog" });
  // No window manager on the X display: give the dialog the keyboard ourselves.
  await h.focusWindow(id);
  return id;
}

h.scenario("a cached entry is saved through the real Save-As dialog, and dismissing it saves nothing", async () => {
  const fetched = await main.run(async (E2E, { url }) => {
    const done = E2E.waitFor((m) => m.kind === "event" && m.data && m.data.id === "f-1" &&
      (m.type === "cache.fetch.done" || m.type === "cache.fetch.failed"), 60000, "the fetch");
    const reply = await E2E.call("cache.fetch", { ns: "docs", key: "report", id: "f-1", url });
    if (!reply.ok) throw new Error("cache.fetch: " + JSON.stringify(reply.error));
    return done;
  }, { url: `${h.origin}/e2e/bytes?n=5000` }, { timeout: 70000 });
  assert.equal(fetched.type, "cache.fetch.done", JSON.stringify(fetched));

  const target = join(h.root, "saved", "copy.pdf");
  mkdirSync(join(h.root, "saved"));
  await startSave({ ns: "docs", key: "report", name: "..季度 report.pdf" });
  await saveDialog();
  await h.pressKeys("ctrl+a");
  await h.typeText(target);
  await h.pressKeys("Return");
  const saved = await saveReply();
  assert.deepEqual(saved, { kind: "reply", id: saved.id, ok: true, value: { completed: true } });
  assert.equal(readFileSync(target, "utf8"), "a".repeat(5000));
  assert.equal(await zoneMark(target), ZONE_MARK);
  assert.deepEqual(readdirSync(join(h.root, "saved")), ["copy.pdf"], "no temporary file left beside it");

  await startSave({ ns: "docs", key: "report" });
  await saveDialog();
  await h.pressKeys("Escape");
  const dismissed = await saveReply();
  assert.deepEqual(dismissed.value, { completed: false }, JSON.stringify(dismissed));
  await until(async () => (await h.windowsTitled("另存为")).length === 0, { what: "the dialog to close" });
});

h.scenario("an image put on the clipboard pastes back byte for byte, and a broken one is refused", async () => {
  const image = png(64, 48);
  const replies = await main.run(async (E2E, { good, cut }) => [
    await E2E.call("clipboard.image", { png: good }, 60000),
    await E2E.call("clipboard.image", { png: cut }, 60000),
  ], { good: image.toString("base64"), cut: image.subarray(0, image.length - 30).toString("base64") }, { timeout: 70000 });
  assert.deepEqual(replies[0].value, {}, JSON.stringify(replies[0]));
  assert.deepEqual(replies[1].error, { code: "BAD_INPUT", message: "png" });

  const paste = onWayland ? ["wl-paste", ["--type", "image/png"]] : ["xclip", ["-o", "-selection", "clipboard", "-target", "image/png"]];
  const { stdout } = await run(...paste, {
    env: h.toolEnvironment(),
    encoding: "buffer",
    timeout: 20000,
  });
  assert.ok(stdout.equals(image), `pasted ${stdout.length} bytes, sent ${image.length}`);
  assert.deepEqual(readdirSync(h.dirs.tmp).filter((n) => n.startsWith(".tmp")), [], "the private folders are gone");
});
