// The web engine's network process killed under a running program. Cached entries come to the page
// from the shell's loopback HTTPS listener, whose certificate the engine trusts only as long as the
// network process that was told so runs: each new one must be told again, or every cached src
// fails for the rest of the run.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { useHarness, descendants, until } from "./support/harness.mjs";
import { png } from "./support/png.mjs";

const picture = { name: "picture.png", type: "image/png", width: 48, height: 32 };

let main;
const h = useHarness("network-process", { before, after }, async (h) => {
  const bytes = png(picture.width, picture.height);
  picture.path = join(h.root, picture.name);
  writeFileSync(picture.path, bytes);
  picture.size = bytes.length;
  picture.sha256 = createHash("sha256").update(bytes).digest("hex");
  h.server.files.set(`/e2e/media/${picture.name}`, picture);
  main = await h.startWithReadyMain();
});

// The program's live network processes: its descendants run from the engine's WebKitNetworkProcess.
function networkProcesses() {
  return descendants(h.programPid()).filter((pid) => {
    try {
      const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      const state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0];
      return argv0.endsWith("/WebKitNetworkProcess") && state !== "Z";
    } catch {
      return false;
    }
  });
}

// How often the program has said it trusted its certificates again for a new network process.
const retrusted = () => h.diagTexts().filter((line) => line === "shell: 网络进程已重启，重新信任证书").length;

// What the page gets from `src` by fetch() and as an <img>: one attempt each.
function loadInPage(src) {
  return main.run(async (E2E, src) => {
    const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    const seen = {};
    try {
      const response = await fetch(src, { cache: "no-store" });
      const body = new Uint8Array(await response.arrayBuffer());
      seen.status = response.status;
      seen.sha256 = hex(new Uint8Array(await crypto.subtle.digest("SHA-256", body)));
    } catch (e) {
      seen.fetchFailed = String(e);
    }
    seen.image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => resolve({ failed: true });
      // A fresh address each time, so the engine's memory cache cannot answer for the listener.
      img.src = src + "?" + Date.now();
    });
    return seen;
  }, src, { timeout: 30000 });
}

function checkLoaded(what, seen) {
  assert.deepEqual(seen, { status: 200, sha256: picture.sha256, image: { width: picture.width, height: picture.height } }, what);
}

h.scenario("after the network process is killed, twice, the page loads the same cached src again", async (t) => {
  const [entry] = await main.run(async (E2E, file) => {
    const done = E2E.waitFor((m) => m.kind === "event" && m.data && m.data.id === "get-picture" &&
      (m.type === "cache.fetch.done" || m.type === "cache.fetch.failed"), 60000, "the fetch of the picture");
    const reply = await E2E.call("cache.fetch", { ns: "media", key: "picture", id: "get-picture", url: file.url, type: file.type });
    if (!reply.ok) throw new Error("cache.fetch: " + JSON.stringify(reply.error));
    return [await done];
  }, { url: `${h.origin}/e2e/media/${picture.name}`, type: picture.type }, { timeout: 70000 });
  assert.equal(entry.type, "cache.fetch.done", JSON.stringify(entry.data));
  const src = entry.data.src;
  assert.match(src, /^https:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/, "the src names the loopback listener");
  checkLoaded("before any kill", await loadInPage(src));

  // The second round shows the program follows the process that replaced the first.
  for (const round of [1, 2]) {
    const [old] = await until(() => { const pids = networkProcesses(); return pids.length > 0 && pids; },
      { timeout: 20000, what: "a network process" });
    const notes = retrusted();
    process.kill(old, "SIGKILL");
    const now = await until(() => networkProcesses().find((pid) => pid !== old), { timeout: 30000, what: "a new network process" });
    await until(() => retrusted() > notes, { timeout: 30000, what: `the certificates trusted again (round ${round})` });
    t.diagnostic(`round ${round}: network process ${old} killed, ${now} runs`);
    checkLoaded(`after kill ${round}`, await loadInPage(src));
  }
});
