// Cached media in the real web view. Entries that cache.fetch brings into the store come back to
// the page from the shell's loopback HTTPS listener: fetch() with ranges across origins, <img>,
// <video> and <audio> that play and seek, and a 200 MiB video whose ranges go far past what an
// answer held in memory may carry.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, openSync, readSync, closeSync } from "node:fs";
import { connect } from "node:net";
import { dirname, join } from "node:path";

import { useHarness, config, until, sleep } from "./support/harness.mjs";
import { testMedia, webmLayout } from "./support/media.mjs";

const MiB = 1024 * 1024;
const media = await testMedia(join(dirname(config.artefacts), "e2e-media"));

let main;
const h = useHarness("media", { before, after }, async (h) => {
  for (const file of Object.values(media)) h.server.files.set(`/e2e/media/${file.name}`, file);
  main = await h.startWithReadyMain();
});

const LISTENER = /^https:\/\/127\.0\.0\.1:(\d+)\/$/;

// Fetches the files into the cache from the page and returns their cache.fetch.done payloads.
async function cache(files) {
  const entries = files.map((file) => ({
    ns: "media", key: file.name.replace(/[^A-Za-z0-9._-]/g, "_"), id: `get-${file.name}`,
    url: `${h.origin}/e2e/media/${file.name}`, type: file.type,
  }));
  const events = await main.run(async (E2E, list) => {
    const outcomes = list.map((e) => E2E.waitFor((m) => m.kind === "event" && m.data && m.data.id === e.id &&
      (m.type === "cache.fetch.done" || m.type === "cache.fetch.failed"), 120000, "the fetch of " + e.key));
    for (const e of list) {
      const reply = await E2E.call("cache.fetch", e);
      if (!reply.ok) throw new Error("cache.fetch " + e.key + ": " + JSON.stringify(reply.error));
    }
    return Promise.all(outcomes);
  }, entries, { timeout: 130000 });
  return events.map((event, i) => {
    assert.equal(event.type, "cache.fetch.done", `${files[i].name}: ${JSON.stringify(event.data)}`);
    assert.equal(event.data.size, files[i].size, `${files[i].name}: size`);
    assert.equal(event.data.type, files[i].type, `${files[i].name}: type`);
    return event.data;
  });
}

function prefixOf(src) {
  const prefix = src.slice(0, src.lastIndexOf("/") + 1);
  assert.match(prefix, LISTENER, `the src ${src} names the loopback listener`);
  assert.match(src.slice(prefix.length), /^[0-9a-f]{32}$/, "the rest of the src is the entry token");
  return prefix;
}

function bytesOf(file, offset, length) {
  const out = Buffer.alloc(length);
  const fd = openSync(file.path, "r");
  try {
    readSync(fd, out, 0, length, offset);
  } finally {
    closeSync(fd);
  }
  return out.toString("hex");
}

// Runs fetch() in the page for each case. Bodies up to `whole` bytes are read and hashed; of
// bigger ones only the first 16 bytes are read before the body is cancelled.
function pageFetches(cases, whole = 16 * MiB) {
  return main.run(async (E2E, { cases, whole }) => {
    const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    const out = [];
    for (const c of cases) {
      try {
        const response = await fetch(c.url, { headers: c.range ? { Range: c.range } : {}, cache: "no-store" });
        const declared = Number(response.headers.get("Content-Length"));
        const seen = {
          status: response.status,
          contentRange: response.headers.get("Content-Range"),
          contentLength: response.headers.get("Content-Length"),
          acceptRanges: response.headers.get("Accept-Ranges"),
        };
        if (declared <= whole) {
          const body = new Uint8Array(await response.arrayBuffer());
          seen.length = body.length;
          seen.sha256 = hex(new Uint8Array(await crypto.subtle.digest("SHA-256", body)));
          seen.head = hex(body.subarray(0, 100));
        } else {
          const reader = response.body.getReader();
          let first = new Uint8Array(0);
          while (first.length < 16) {
            const { value, done } = await reader.read();
            if (done) break;
            const joined = new Uint8Array(first.length + value.length);
            joined.set(first);
            joined.set(value, first.length);
            first = joined;
          }
          await reader.cancel();
          seen.head = hex(first.subarray(0, 16));
        }
        out.push(seen);
      } catch (e) {
        out.push({ failed: String(e) });
      }
    }
    return out;
  }, { cases, whole }, { timeout: 60000 });
}

function checkFetches(cases, seen) {
  cases.forEach((c, i) => {
    const got = seen[i];
    assert.equal(got.failed, undefined, `${c.what}: ${got.failed}`);
    for (const key of ["status", "contentRange", "contentLength", "length", "sha256", "head"]) {
      if (c[key] !== undefined) assert.equal(got[key], c[key], `${c.what}: ${key}`);
    }
  });
}

// Plays a media element in the page, then seeks to each target in turn: a fraction of the
// duration (time must move on from there) or, when negative, seconds before the end (the element
// must end). Returns what it saw.
function playAndSeek({ tag, src, seeks, timeout = 20000 }) {
  return main.run(async (E2E, { tag, src, seeks, timeout }) => {
    const el = document.createElement(tag);
    el.muted = true;
    el.preload = "auto";
    if (tag === "video") el.style.width = "320px";
    const log = [];
    const started = performance.now();
    for (const type of ["loadedmetadata", "playing", "waiting", "seeking", "seeked", "ended", "error"]) {
      el.addEventListener(type, () => log.push(`${Math.round(performance.now() - started)}ms ${type} ${el.currentTime.toFixed(2)}`));
    }
    const trouble = (what) => new Error(`${tag}: ${what}; error ${el.error ? el.error.code + " " + el.error.message : "none"}; ${log.join(", ")}`);
    const event = (type) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(trouble(`no ${type} within ${timeout} ms`)), timeout);
      el.addEventListener(type, () => { clearTimeout(timer); resolve(); }, { once: true });
      el.addEventListener("error", () => { clearTimeout(timer); reject(trouble("failed")); }, { once: true });
    });
    const moveOn = async (from, by) => {
      const end = performance.now() + timeout;
      while (el.currentTime < from + by) {
        if (el.error) throw trouble("failed");
        if (performance.now() > end) throw trouble(`time stayed at ${el.currentTime} (wanted ${from + by})`);
        await E2E.sleep(50);
      }
    };
    el.src = src;
    document.body.append(el);
    try {
      await el.play();
      await moveOn(0, 0.5);
      const result = { duration: el.duration, played: el.currentTime, seeks: [] };
      for (const target of seeks) {
        const time = target < 0 ? el.duration + target : el.duration * target;
        const seeked = event("seeked");
        el.currentTime = time;
        await seeked;
        const at = el.currentTime;
        if (target < 0) {
          if (!el.ended) await event("ended");
        } else {
          await moveOn(at, 0.3);
        }
        result.seeks.push({ time, at, after: el.currentTime, ended: el.ended });
      }
      result.log = log;
      return result;
    } finally {
      el.pause();
      el.removeAttribute("src");
      el.load();
      el.remove();
    }
  }, { tag, src, seeks, timeout }, { timeout: timeout * (seeks.length + 2) + 5000 });
}

function checkPlayback(what, seen, { seconds, seeks }) {
  if (seconds !== undefined) assert.ok(Math.abs(seen.duration - seconds) < 0.25, `${what}: duration ${seen.duration}`);
  assert.equal(seen.seeks.length, seeks.length, `${what}: seeks`);
  seeks.forEach((target, i) => {
    const s = seen.seeks[i];
    assert.ok(Math.abs(s.at - s.time) < 0.5, `${what}: seek to ${s.time} landed at ${s.at}`);
    if (target < 0) assert.equal(s.ended, true, `${what}: ended after the seek to ${s.time}`);
    else assert.ok(s.after > s.at, `${what}: time moved on after the seek to ${s.time}`);
  });
}

// The listener's trace lines (test builds log each exchange when it ends).
function listenerTrace() {
  return h.diagTexts().flatMap((line) => {
    const m = /^shell: plimo-cache 监听 (\S+) Range=(\S+) → (\d+) (-|bytes \S+) 送出 (\d+)\/(\d+) (.*)$/.exec(line);
    if (!m) return [];
    const range = m[2] === "-" ? null : m[2];
    return [{ line, method: m[1], range, start: range ? Number(/^bytes=(\d*)-/.exec(range)?.[1] ?? NaN) : null,
      status: Number(m[3]), contentRange: m[4] === "-" ? null : m[4], sent: Number(m[5]), length: Number(m[6]), outcome: m[7] }];
  });
}

h.scenario("cached entries come from the loopback listener: fetch with ranges, an image, a video and audio that play and seek", async (t) => {
  const [image, video, audio] = await cache([media.image, media.video, media.audio]);
  const prefix = prefixOf(video.src);
  assert.equal(prefixOf(image.src), prefix);
  assert.equal(prefixOf(audio.src), prefix);
  assert.notEqual(Number(LISTENER.exec(prefix)[1]), h.server.port);
  assert.ok(h.diagTexts().includes(`shell: 本机 HTTPS 监听 plimo-cache ${prefix}`), "the listener's start is in the diagnostics");

  const size = media.video.size;
  const bytes = readFileSync(media.video.path);
  const cases = [
    { what: "the first 100 bytes", url: video.src, range: "bytes=0-99", status: 206, contentRange: `bytes 0-99/${size}`,
      contentLength: "100", length: 100, head: media.video.head },
    { what: "the last 10 bytes", url: video.src, range: "bytes=-10", status: 206, contentRange: `bytes ${size - 10}-${size - 1}/${size}`,
      length: 10, head: bytes.subarray(size - 10).toString("hex") },
    { what: "the whole body", url: video.src, status: 200, contentRange: null, contentLength: String(size), length: size,
      sha256: media.video.sha256 },
    { what: "a range past the end", url: video.src, range: `bytes=${size}-`, status: 416, contentRange: `bytes */${size}`, length: 0 },
    { what: "a token that names nothing", url: `${prefix}${"0".repeat(32)}`, status: 404, contentRange: null, length: 0 },
  ];
  checkFetches(cases, await pageFetches(cases));

  const picture = await main.run((E2E, src) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error("the image did not load"));
    img.src = src;
  }), image.src);
  assert.deepEqual(picture, { width: media.image.width, height: media.image.height });

  for (const [what, tag, entry, file] of [["video", "video", video, media.video], ["audio", "audio", audio, media.audio]]) {
    const seeks = [0.4, -0.8];
    const seen = await playAndSeek({ tag, src: entry.src, seeks });
    t.diagnostic(`${what}: ${seen.log.join(", ")}`);
    checkPlayback(what, seen, { seconds: file.seconds, seeks });
  }
});

// The listener's accepted connections, counted where the kernel lists them: the listener's port as
// the local one, and an inode while the program holds a descriptor for it.
function listenerConnections(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  return ["/proc/net/tcp", "/proc/net/tcp6"].flatMap((table) => readFileSync(table, "utf8").split("\n").slice(1))
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[1].endsWith(`:${hex}`) && f[3] !== "0A" && f[9] !== "0").length;
}

h.scenario("a local process holding a thousand silent connections to the listener: the program keeps a few, and a cached src is still served", async (t) => {
  const [image] = await cache([media.image]);
  const port = Number(LISTENER.exec(prefixOf(image.src))[1]);
  const flood = [];
  let ended = 0;
  for (let i = 0; i < 1000; i++) {
    flood.push(await new Promise((resolve, reject) => {
      const socket = connect({ host: "127.0.0.1", port }, () => resolve(socket));
      socket.once("error", reject);
      socket.on("close", () => { ended += 1; });
    }));
    flood.at(-1).on("error", () => {});
  }
  try {
    await until(() => ended >= 1000 - 64, { timeout: 60000, what: "the listener to close the flood's connections" });
    const held = await until(() => { const n = listenerConnections(port); return n <= 64 ? { n } : false; },
      { timeout: 30000, what: "the program to let go of the closed connections" });
    t.diagnostic(`after 1000 silent connections: ${ended} closed by the listener, ${held.n} held by the program`);
    const began = Date.now();
    const cases = [{ what: "the image after the flood", url: image.src, status: 200, length: media.image.size, sha256: media.image.sha256 }];
    checkFetches(cases, await pageFetches(cases));
    t.diagnostic(`the page's fetch after the flood took ${Date.now() - began} ms`);
  } finally {
    for (const socket of flood) socket.destroy();
  }
});

h.scenario("a 200 MiB video: whole body and open ranges far past 8 MiB come from the listener, and it plays and seeks to its end", async (t) => {
  const file = media.big;
  const size = file.size;
  assert.ok(size >= 200 * MiB);
  // Shaped like what video sites serve. The web engine's player sat "waiting" for good on a file of
  // key frames only at about 50 Mbit/s, its decoder behind on a busy machine.
  const layout = webmLayout(file.path);
  const mbits = (size * 8) / (layout.durationMs / 1000) / 1e6;
  const keyAt = new Set(layout.clusters.filter((c) => c.opensWithKey).map((c) => c.position));
  const gaps = layout.cues.slice(1).map((c, i) => c.timeMs - layout.cues[i].timeMs);
  for (const [what, holds] of [
    ["the index comes before the clusters", layout.cuesBeforeClusters],
    ["every cluster has a cue", layout.cues.length === layout.clusters.length],
    ["every cue points at a cluster that opens with a key frame", layout.cues.every((c) => keyAt.has(c.position))],
    [`cues at most 2 s apart (widest ${Math.max(...gaps)} ms)`, gaps.every((g) => g > 0 && g <= 2000)],
    [`at most 8 Mbit/s (${mbits.toFixed(1)})`, mbits <= 8],
  ]) assert.ok(holds, `the 200 MiB video: ${what}`);
  t.diagnostic(`the 200 MiB video: ${(layout.durationMs / 1000).toFixed(0)} s at ${mbits.toFixed(1)} Mbit/s, ${layout.cues.length} cues`);
  const began = Date.now();
  const [big] = await cache([file]);
  t.diagnostic(`cache.fetch of ${size} bytes took ${Date.now() - began} ms`);
  const token = big.src.slice(prefixOf(big.src).length);

  const mid = Math.floor(size / 2);
  const listenerCases = [
    { what: "the whole body, no 64 MiB refusal", url: big.src, status: 200, contentRange: null, contentLength: String(size),
      head: bytesOf(file, 0, 16) },
    { what: "an open range from 0, not cut at 8 MiB", url: big.src, range: "bytes=0-", status: 206,
      contentRange: `bytes 0-${size - 1}/${size}`, contentLength: String(size), head: bytesOf(file, 0, 16) },
    { what: "an open range from the middle", url: big.src, range: `bytes=${mid}-`, status: 206,
      contentRange: `bytes ${mid}-${size - 1}/${size}`, contentLength: String(size - mid), head: bytesOf(file, mid, 16) },
  ];
  // The custom scheme still answers from memory, within the caps.
  const schemeCases = [
    { what: "the custom scheme cuts an open range at 8 MiB", url: `plimo-cache://localhost/${token}`, range: "bytes=0-",
      status: 206, contentRange: `bytes 0-${8 * MiB - 1}/${size}`, contentLength: String(8 * MiB), length: 8 * MiB,
      sha256: undefined, head: bytesOf(file, 0, 100) },
    { what: "the custom scheme refuses the whole body", url: `plimo-cache://localhost/${token}`, status: 413, length: 0 },
  ];
  const traced = listenerTrace().length;
  checkFetches(listenerCases, await pageFetches(listenerCases));
  checkFetches(schemeCases, await pageFetches(schemeCases));
  // Each cancelled fetch ends on the listener's side when its connection goes.
  await until(() => listenerTrace().length >= traced + listenerCases.length, { timeout: 15000, what: "the listener's trace of the fetches" });
  await sleep(500);

  const fromPlayer = listenerTrace().length;
  const seeks = [0.5, 0.9, -1];
  const seen = await playAndSeek({ tag: "video", src: big.src, seeks, timeout: 30000 });
  t.diagnostic(`200 MiB video (${seen.duration.toFixed(1)} s): ${seen.log.join(", ")}`);
  checkPlayback("the 200 MiB video", seen, { seeks });

  // What the media player asked the listener for, as the listener saw it.
  await sleep(1000);
  const asked = listenerTrace().slice(fromPlayer);
  for (const r of asked) t.diagnostic(`player → listener: ${r.line}`);
  assert.ok(asked.length >= 1, "the media player's requests reached the listener");
  assert.ok(asked.every((r) => r.method === "GET"), "the media player sends GET only (no HEAD, no preflight)");
  for (const r of asked) {
    if (r.range === null) {
      assert.deepEqual([r.status, r.length], [200, size], `whole-body answer: ${r.line}`);
    } else {
      assert.equal(r.status, 206, r.line);
      const [, from, to, total] = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.contentRange);
      assert.equal(Number(total), size, r.line);
      if (/^bytes=\d+-$/.test(r.range)) assert.equal(Number(to), size - 1, `an open range is answered to the end: ${r.line}`);
      assert.equal(Number(from), r.start, r.line);
    }
  }
  const far = asked.filter((r) => r.start !== null && r.start > 8 * MiB);
  assert.ok(far.length >= 1, "the seeks made the player ask for ranges that start past 8 MiB");
  assert.ok(far.some((r) => r.sent > 0), "and the listener sent bytes from there");
  assert.ok(asked.some((r) => r.sent > 8 * MiB), "some answer carried more than 8 MiB");
});
