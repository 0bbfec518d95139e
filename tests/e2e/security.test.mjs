// What the program must refuse, keep to itself or survive, shown on the real program: a build that
// trusts only the system's CAs against the tests' self-signed server, the diagnostics file after
// every method ran with marked arguments, the modes of the program's folders, a top-level data:
// page, messages of hostile size, and a program that lacks its web-process extension.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync, mkdirSync, statSync, copyFileSync, chmodSync } from "node:fs";
import { join } from "node:path";

import { config, useHarness, until } from "./support/harness.mjs";
import { png } from "./support/png.mjs";

const h = useHarness("security", { before, after }, async (h) => {
  // A desktop session has a Downloads folder; the program never makes one.
  mkdirSync(join(h.dirs.home, "Downloads"));
  await h.server.start();
});

let main;
async function readyMain() {
  h.launch();
  main = await h.mainPage({ timeout: 30000 });
  await main.run(async (E2E) => {
    E2E.install();
    await E2E.call("shell.ready", {});
  });
}

h.scenario("a build that trusts only the system's CAs never loads the self-signed home page", async (t) => {
  if (!config.systemTrustProgram) {
    t.skip("PLIMO_E2E_SYSTEM_TRUST_PROGRAM is not set: build the plimo-desktop-system-trust target");
    return;
  }
  h.launch(config.systemTrustProgram);
  // The start page's probe and its retries each break off the handshake; nothing gets further.
  await until(() => h.server.refusedHandshakes.length >= 3, { timeout: 30000, what: "three refused handshakes" });
  await h.waitForDiag((l) => l === "shell: 页面换了 起步页", { what: "the start page's load" });
  t.diagnostic(`refused handshakes: ${JSON.stringify(h.server.refusedHandshakes.slice(0, 3))}`);
  assert.deepEqual(h.server.requests, [], "no request got past the handshake");
  assert.equal(h.server.pages.length, 0, "no page of the server loaded");
  assert.ok(!h.diagTexts().includes("shell: 页面换了 home"), "the window never went to the home URL");
  assert.equal(h.ended, null, "the program kept running on its start page");
  await h.stopProgram();
  h.ended = null;
});

h.scenario("a program without its web-process extension refuses to start and says why", async () => {
  // The program alone in a folder of its own: no extension beside it, nor in an installed tree.
  const lone = join(h.root, "lone");
  mkdirSync(lone);
  const program = join(lone, "plimo-desktop");
  copyFileSync(config.program, program);
  chmodSync(program, 0o755);
  h.launch(program);
  const ended = await until(() => h.ended, { timeout: 30000, what: "the program to end" });
  assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 1, signal: null });
  const output = readFileSync(h.outFile, "utf8");
  const expected = `Plimo 桌面壳起不来: the web-process extension libplimo-invoke.so is in none of ${join(lone, "web-extensions")}, `;
  assert.ok(output.includes(expected), output);
  assert.equal(h.server.pages.length, 0, "no page loaded without the channel");
  h.ended = null;
});

h.scenario("no query string, header value, secret value or clipboard byte reaches diag.txt", async (t) => {
  await readyMain();
  const tag = Math.random().toString(36).slice(2, 10);
  const mark = (what) => `mark${what}${tag}`;
  const image = png(8, 8, { comment: mark("Clipboard") });
  const marks = {
    query: mark("Query"),
    header: mark("Header"),
    secret: mark("Secret"),
    clipboard: mark("Clipboard"),
    clipboardBase64: image.toString("base64").slice(24, 64),
    route: mark("Route"),
    notification: mark("Notification"),
  };
  const origin = h.origin;
  const closed = `https://127.0.0.1:1`;
  const calls = [
    ["secure.set", { key: `k${tag}`, value: marks.secret }],
    ["secure.get", { key: `k${tag}` }],
    ["secure.set", { key: `k${tag}`, value: marks.secret.repeat(200) }],
    ["secure.delete", { key: `k${tag}` }],
    ["cache.fetch", { ns: "sec", key: "ok", id: "f-ok", url: `${origin}/e2e/bytes?n=5000&q=${marks.query}`, headers: { "X-Mark": marks.header } }],
    ["cache.fetch", { ns: "sec", key: "missing", id: "f-404", url: `${origin}/e2e/poll?page=none&q=${marks.query}`, headers: { "X-Mark": marks.header } }],
    ["cache.fetch", { ns: "sec", key: "down", id: "f-down", url: `${closed}/x?q=${marks.query}`, headers: { "X-Mark": marks.header } }],
    ["cache.fetch", { ns: "sec", key: "bad", id: "f-bad", url: `${origin}/x?q=${marks.query}`, headers: { "X-Mark": `${marks.header}\n` } }],
    ["cache.fetch.cancel", { id: "f-none" }],
    ["files.download", { id: "d-ok", url: `${origin}/e2e/bytes?n=5000&q=${marks.query}`, name: "sec.bin" }],
    ["files.download", { id: "d-down", url: `${closed}/x?q=${marks.query}`, name: "sec-down.bin" }],
    ["files.download.cancel", { id: "d-none" }],
    ["clipboard.image", { png: image.toString("base64") }],
    ["clipboard.image", { png: image.subarray(0, image.length - 20).toString("base64") }],
    ["notification.permission", {}],
    ["notification.request", {}],
    ["notification.show", { tag: "sec", title: "t", body: marks.notification, data: { m: marks.notification } }],
    ["window.open", { key: `w${tag}`, route: `#/r?q=${marks.route}` }],
    ["window.reset", {}],
    ["window.close", {}],
    ["files.save", { ns: "sec", key: "absent", name: `${marks.query}.bin` }],
  ];
  const ends = ["f-ok", "f-404", "f-down", "d-ok", "d-down"];
  const outcome = await main.run(async (E2E, { calls, ends }) => {
    const replies = [];
    for (const [method, args] of calls) replies.push([method, await E2E.call(method, args, 60000)]);
    const terminal = (m) => m.kind === "event" && /\.(done|failed)$/.test(m.type);
    await E2E.waitFor(() => ends.every((id) => E2E.received.some((m) => terminal(m) && m.data.id === id)), 60000, "every fetch and download to end");
    for (const method of ["cache.list", "cache.usage", "cache.read", "cache.pin", "cache.remove", "cache.clear"]) {
      const args = { ns: "sec", key: "ok", keys: ["ok"], length: 10 };
      replies.push([method, await E2E.call(method, args, 60000)]);
    }
    return { replies, ends: E2E.received.filter(terminal).map((m) => [m.type, m.data.id, m.data.reason ?? null]) };
  }, { calls, ends }, { timeout: 240000 });
  t.diagnostic(JSON.stringify(outcome.ends));
  // The successful and the failed paths both ran: a check that only ever met refusals would prove little.
  assert.ok(outcome.ends.some(([type, id]) => type === "cache.fetch.done" && id === "f-ok"), JSON.stringify(outcome.ends));
  assert.ok(outcome.ends.some(([type, id]) => type === "files.download.done" && id === "d-ok"), JSON.stringify(outcome.ends));
  assert.ok(outcome.ends.some(([type, id]) => type === "cache.fetch.failed" && id === "f-down"), JSON.stringify(outcome.ends));
  assert.ok(outcome.ends.some(([type, id]) => type === "files.download.failed" && id === "d-down"), JSON.stringify(outcome.ends));
  const replyTo = (method, nth = 0) => outcome.replies.filter(([m]) => m === method)[nth][1];
  assert.deepEqual(replyTo("clipboard.image", 0).value, {}, "the whole image went to the clipboard");
  assert.deepEqual(replyTo("clipboard.image", 1).error, { code: "BAD_INPUT", message: "png" });
  assert.equal(replyTo("secure.get").value, marks.secret, "the secret was stored");
  assert.deepEqual(replyTo("secure.set", 1).error, { code: "BAD_INPUT", message: "value" });

  // A navigation with a query string, refused for leaving the app.
  await main.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, `${h.foreignOrigin}/app?q=${marks.query}`);
  await h.waitForDiag((l) => l === "shell: 挡下导航 https", { what: "the refused navigation" });

  // Lines are written in order: once the last one is in the file, so is every earlier one.
  const last = `sec.end.${tag}`;
  await main.run((E2E, m) => E2E.call(m, {}), last);
  await h.waitForDiag((l) => l === `bridge: ${last} → UNSUPPORTED`, { what: "the last line" });
  const files = [h.diagFile, `${h.diagFile}.1`].filter((f) => existsSync(f));
  const text = files.map((f) => readFileSync(f, "utf8")).join("");
  t.diagnostic(`${text.split("\n").length} lines read`);
  for (const [what, marker] of Object.entries(marks)) {
    const lines = text.split("\n").filter((l) => l.includes(marker));
    assert.deepEqual(lines, [], `the ${what} marker in diag.txt`);
  }
});

// Cookies, cached pages and the log: the folders that hold them are the user's alone, as a
// browser's profile is, though the program runs under the usual umask (whatever ctest gives).
h.scenario("the program's data and cache folders are for its user only", async () => {
  assert.ok(main, "the program runs");
  const folders = [
    join(h.dirs.data, config.appId),
    join(h.dirs.data, config.appId, "webkit"),
    join(h.dirs.data, config.appId, "logs"),
    join(h.dirs.data, config.appId, "plimo-cache"),
    join(h.dirs.cache, config.appId),
  ];
  const modes = Object.fromEntries(folders.map((f) => [f.slice(h.root.length), (statSync(f).mode & 0o777).toString(8)]));
  assert.deepEqual(modes, Object.fromEntries(folders.map((f) => [f.slice(h.root.length), "700"])));
});

h.scenario("a top-level data: page gets no bridge", async (t) => {
  const since = h.server.pages.length;
  const html = `<!DOCTYPE html><script src="${h.origin}/e2e/agent.js"></script>`;
  await main.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, `data:text/html,${encodeURIComponent(html)}`);
  // Either the navigation is refused or the page loads without the bridge; a page with the bridge
  // would fail either way.
  const outcome = await Promise.race([
    h.waitForDiag((l) => l === "shell: 挡下导航 data", { what: "the refusal", timeout: 20000 }).then(() => "refused"),
    h.server.waitForPage((p) => p.info.top && p.info.href.startsWith("data:"), { since, what: "the data: page" }),
  ]);
  t.diagnostic(outcome === "refused" ? "the navigation policy refused the data: page" : "the data: page loaded");
  if (outcome === "refused") {
    assert.ok(main.alive(), "the app page stays");
    return;
  }
  assert.equal(outcome.info.hasShell, false);
  const tried = await outcome.run((E2E) => E2E.rawInvoke("shell_call", { msg: { id: 1, method: "shell.ready" } }));
  assert.equal(tried.taken, false, "the data: page finds no channel");
  const back = h.server.pages.length;
  await outcome.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, h.home);
  main = await h.mainPage({ since: back, what: "the app again" });
  await main.run(async (E2E) => { E2E.install(); await E2E.call("shell.ready", {}); });
});

h.scenario("messages of hostile size get one reply each and the shell keeps answering", async (t) => {
  const outcome = await main.run(async (E2E) => {
    const huge = "A".repeat(64 * 1024 * 1024);
    const many = Array(1000000).fill("k");
    const started = performance.now();
    const hostile = [
      E2E.call("clipboard.image", { png: huge }, 120000),
      E2E.call("cache.pin", { ns: "sec", keys: many }, 120000),
      E2E.call("no.such", { id: many.map((_, i) => i) }, 120000),
    ];
    // Posted right behind them: answered where it arrives, on the thread that must stay free.
    const ready = await E2E.call("shell.ready", {}, 120000);
    const readyMs = performance.now() - started;
    const replies = await Promise.all(hostile);
    return {
      readyMs, ready, replies: replies.map((r) => ({ ok: r.ok, error: r.error ?? null })),
      counts: replies.map((r) => E2E.received.filter((m) => m.kind === "reply" && m.id === r.id).length),
    };
  }, null, { timeout: 180000 });
  t.diagnostic(`shell.ready after the hostile messages: ${Math.round(outcome.readyMs)} ms; replies ${JSON.stringify(outcome.replies)}`);
  assert.equal(outcome.ready.ok, true);
  // The string never leaves the page's process; the many values are refused by the shell unread.
  const tooLarge = (message) => ({ ok: false, error: { code: "FAILED", message } });
  assert.deepEqual(outcome.replies, [
    tooLarge("the message is too large"),
    tooLarge("shell_call: the message is too large"),
    tooLarge("shell_call: the message is too large"),
  ]);
  assert.deepEqual(outcome.counts, [1, 1, 1]);
  const after = await main.run((E2E) => E2E.call("cache.usage", { ns: "sec" }));
  assert.equal(after.ok, true, JSON.stringify(after));
});
