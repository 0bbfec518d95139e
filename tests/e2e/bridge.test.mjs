// The bridge in the real program: which pages get it, who may call through it, and what waits for
// a page that does not listen yet.
import { before, after } from "node:test";
import assert from "node:assert/strict";

import { useHarness, sleep, until, hex } from "./support/harness.mjs";

let main;
const h = useHarness("bridge", { before, after }, async (h) => {
  await h.server.start();
  h.launch();
  main = await h.mainPage({ timeout: 30000 });
});

// Leaves the page `from` for `href` (in its own window) and returns the page that loads there.
async function go(from, href, what) {
  const since = h.server.pages.length;
  await from.run((E2E, to) => { E2E.later.push(() => { location.href = to; }); }, href);
  return h.server.waitForPage((p) => p.info.top, { since, what });
}

// A document made from a blob of the app's origin: same origin, but its address is
// blob:https://localhost:PORT/<uuid>, not an app address.
function blobPageSource(origin) {
  return `<!DOCTYPE html><html><head><meta charset="UTF-8"><base href="${origin}/">` +
    `<script src="${origin}/e2e/agent.js"></script></head><body>blob</body></html>`;
}

const nonce = () => Math.random().toString(36).slice(2, 10);

h.scenario("only top-level app addresses get __plimoShell", async (t) => {
  const deep = await go(main, `${h.origin}/app/x/y?q=1#/r`, "/app/x/y");
  const blob = await (async () => {
    const since = h.server.pages.length;
    await deep.run((E2E, html) => {
      const url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
      E2E.later.push(() => { location.href = url; });
    }, blobPageSource(h.origin));
    return h.server.waitForPage((p) => p.info.top, { since, what: "the blob page" });
  })();
  main = await go(blob, h.home, "/app again");

  // Frames never get the bridge, whatever their origin. A frame of another https origin may be
  // refused by the navigation policy; the sandboxed one (an opaque origin) always loads.
  const since = h.server.pages.length;
  await main.run((E2E, { foreign }) => {
    for (const [name, attrs] of [
      ["same", { src: "/app/frame" }],
      ["foreign", { src: `${foreign}/app/frame` }],
      ["sandboxed", { sandbox: "allow-scripts", srcdoc: `<script src="${location.origin}/e2e/agent.js"></script>` }],
    ]) {
      const frame = document.createElement("iframe");
      frame.name = name;
      for (const [k, v] of Object.entries(attrs)) frame.setAttribute(k, v);
      document.body.append(frame);
    }
  }, { foreign: h.foreignOrigin });
  const same = await h.server.waitForPage((p) => !p.info.top && p.url.host === `localhost:${h.server.port}`, { since, what: "the same-origin frame" });
  const sandboxed = await h.server.waitForPage((p) => !p.info.top && p.info.href === "about:srcdoc", { since, what: "the sandboxed frame" });
  await sleep(1000);
  const foreign = h.server.pages.slice(since).find((p) => p.url.host === `127.0.0.1:${h.server.port}`);

  const cases = [
    ["/app/x/y?q=1#/r", deep, true],
    ["blob: page of the app's origin", blob, false],
    ["/app", main, true],
    ["same-origin frame /app/frame", same, false],
    ["sandboxed frame", sandboxed, false],
  ];
  if (foreign) cases.push(["frame of https://127.0.0.1", foreign, false]);
  t.diagnostic(foreign ? "the frame of https://127.0.0.1 loaded" : "the frame of https://127.0.0.1 was refused by the navigation policy");
  for (const [what, page, present] of cases) {
    assert.equal(page.info.hasShell, present, `__plimoShell on ${what}`);
    // The channel beneath it is never left where a page could find it.
    assert.equal(page.info.hasPost, false, `the native post function on ${what}`);
    assert.equal(page.info.hasHome, false, `__plimoHome on ${what}`);
  }
  assert.deepEqual(deep.info.shell.window, { id: "main", role: "main" });
});

h.scenario("a page of another origin never shows in a window, not even through a redirect", async () => {
  const since = h.server.pages.length;
  const blocked = h.diagTexts().filter((l) => l === "shell: 挡下导航 https").length;
  const target = `${h.foreignOrigin}/app?redirected=${nonce()}`;
  await main.run((E2E, to) => {
    E2E.later.push(() => { location.href = "/app/redirect?to=" + encodeURIComponent(to); });
  }, target);
  await h.waitForDiag(() => h.diagTexts().filter((l) => l === "shell: 挡下导航 https").length > blocked,
    { what: "the refusal of the redirect's target" });
  await sleep(1500);
  const arrived = h.server.pages.slice(since).find((p) => p.info.top && p.url.host === `127.0.0.1:${h.server.port}`);
  assert.equal(arrived, undefined, `the page at ${target} must not load (it had __plimoShell: ${arrived?.info.hasShell})`);
  assert.ok(main.alive(), "the app page stays");
});

h.scenario("a call from a page that is not an app address fails with \"not home\"", async () => {
  // The app page moves its own address to /apple without loading anything: the shell must judge
  // the address the page has now, not the one it loaded with.
  const outcome = await main.run(async (E2E) => {
    E2E.install();
    history.pushState(null, "", "/apple");
    const viaShell = await E2E.call("shell.ready", {});
    const direct = await E2E.rawInvoke("shell_call", { msg: { id: "direct", method: "shell.ready" } });
    history.pushState(null, "", "/app");
    const back = await E2E.call("shell.ready", {});
    return { viaShell, direct, back };
  });
  assert.deepEqual(outcome.viaShell.error, { code: "FAILED", message: "not home" });
  assert.equal(outcome.direct.taken, false, "the page finds no channel beneath __plimoShell");
  assert.deepEqual(outcome.back, { id: outcome.back.id, kind: "reply", ok: true, value: null });
  await h.waitForDiag((l) => l === "bridge: shell.ready → FAILED");

  // A blob page of the app's origin was not loaded from an app address: it has no __plimoShell,
  // and no channel either, not even after moving its address into the app's.
  const method = `blob.probe.${nonce()}`;
  const since = h.server.pages.length;
  await main.run((E2E, html) => {
    const url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
    E2E.later.push(() => { location.href = url; });
  }, blobPageSource(h.origin));
  const blob = await h.server.waitForPage((p) => p.info.top, { since, what: "the blob page" });
  const refused = await blob.run(async (E2E, m) => {
    const before = await E2E.rawInvoke("shell_call", { msg: { id: 1, method: m } });
    let moved = null;
    try {
      history.replaceState(null, "", "/app/moved");
      moved = await E2E.rawInvoke("shell_call", { msg: { id: 2, method: m } });
    } catch (e) {
      // A blob document may not take another origin's address; then there is nothing to try.
      moved = { taken: false, refused: String(e) };
    }
    return { before, moved };
  }, method);
  assert.equal(refused.before.taken, false, "the blob page has no channel");
  assert.equal(refused.moved.taken, false, "nor after the address moved");
  assert.ok(!h.diagTexts().includes(`bridge: ${method}`), "nothing reached the shell");
  main = await go(blob, h.home, "/app again");
});

h.scenario("a frame of another origin cannot get any bridge call executed", async (t) => {
  const mark = nonce();
  const since = h.server.pages.length;
  await main.run((E2E, foreign) => {
    for (const attrs of [
      { src: `${foreign}/app/frame` },
      { sandbox: "allow-scripts", srcdoc: `<script src="${location.origin}/e2e/agent.js"></script>` },
    ]) {
      const frame = document.createElement("iframe");
      for (const [k, v] of Object.entries(attrs)) frame.setAttribute(k, v);
      document.body.append(frame);
    }
  }, h.foreignOrigin);
  await h.server.waitForPage((p) => !p.info.top && p.info.href === "about:srcdoc", { since, what: "the sandboxed frame" });
  await sleep(1000);
  const frames = h.server.pages.slice(since).filter((p) => !p.info.top && p.info.href !== `${h.origin}/app/frame`);

  t.diagnostic(`frames of other origins that loaded: ${frames.map((f) => f.info.href).join(", ")}`);
  for (const frame of frames) {
    const tried = await frame.run(async (E2E, tag) => {
      const msg = (how) => ({ id: how, method: `frame.${how}.${tag}` });
      const out = {};
      const handlers = window.webkit && window.webkit.messageHandlers;
      out.handler = handlers && handlers.plimoInvoke ? "present" : "absent";
      out.ownDocument = await E2E.rawInvoke("shell_call", { msg: msg("own") }, 2000);
      for (const [name, reach] of [
        ["topPost", () => top.__plimoInvokePost(`shell_call ${JSON.stringify({ msg: msg("top") })}`)],
        ["topShell", () => top.__plimoShell.post(msg("shell"))],
      ]) {
        try {
          reach();
          out[name] = "reached";
        } catch (e) {
          out[name] = `blocked: ${e.name}`;
        }
      }
      return out;
    }, mark);
    const where = frame.info.href;
    t.diagnostic(`${where}: ${JSON.stringify(tried)}`);
    assert.equal(tried.handler, "absent", `no message handler in ${where}`);
    assert.equal(tried.ownDocument.taken, false, `the document of ${where} has no post function of its own`);
    assert.match(tried.topPost, /^blocked/, `the top document's window is out of reach of ${where}`);
    assert.match(tried.topShell, /^blocked/, `the page's __plimoShell is out of reach of ${where}`);
  }

  // A call from the top document does reach the dispatcher, so the absence of the frames' lines
  // below is not an artefact of how the log is written.
  const control = await main.run(async (E2E, tag) => {
    E2E.install();
    return E2E.call(`top.event.${tag}`, {});
  }, mark);
  assert.deepEqual(control.error, { code: "UNSUPPORTED", message: `top.event.${mark}` });
  await h.waitForDiag((l) => l === `bridge: top.event.${mark}`);
  await sleep(1000);
  const leaked = h.diagTexts().filter((l) => l.includes(`frame.`) && l.includes(mark));
  assert.deepEqual(leaked, [], "no call from a frame reached the shell");
});

h.scenario("messages cross the real channel intact", async () => {
  const page = await go(main, `${h.origin}/app/messages`, "a fresh app page");
  main = page;
  const cases = [
    [{ id: "编号-1", method: "shell.ready" }, { id: "编号-1", kind: "reply", ok: true, value: null }],
    [{ id: 7, method: "shell.ready", args: 5 }, { id: 7, kind: "reply", ok: true, value: null }],
    [{ id: { a: [1, "二"], b: null }, method: "no.such" },
      { error: { code: "UNSUPPORTED", message: "no.such" }, id: { a: [1, "二"], b: null }, kind: "reply", ok: false }],
    [{ id: "m", method: 42 }, { error: { code: "UNSUPPORTED", message: "" }, id: "m", kind: "reply", ok: false }],
    [{ method: "shell.ready" }, { id: null, kind: "reply", ok: true, value: null }],
    [{ id: "k", method: "window.open", args: { key: "bad key", route: "#/x" } },
      { error: { code: "BAD_INPUT", message: "key" }, id: "k", kind: "reply", ok: false }],
  ];
  const replies = await page.run(async (E2E, messages) => {
    E2E.install();
    const out = [];
    for (const msg of messages) {
      const before = E2E.received.length;
      E2E.post(msg);
      const reply = await E2E.waitFor((m, i) => m.kind === "reply" && E2E.received.indexOf(m) >= before, 10000);
      out.push({ reply, keys: Object.keys(reply) });
    }
    return out;
  }, cases.map(([msg]) => msg));
  cases.forEach(([msg, expected], i) => {
    assert.deepEqual(replies[i].reply, expected, JSON.stringify(msg));
    // Members come in ascending order of name, as the shell writes them.
    assert.deepEqual(replies[i].keys, Object.keys(expected).sort(), `member order for ${JSON.stringify(msg)}`);
  });
});

h.scenario("replies and events that come before the page listens wait in __plimoPending, in order", async () => {
  // A fresh page that neither listens nor has called shell.ready.
  const page = await go(main, `${h.origin}/app/pending`, "a fresh app page");
  main = page;
  assert.equal(page.info.pending, null);
  const expected = [];
  for (const key of ["pend.a", "pend.b"]) {
    const label = `content-${hex(key)}`;
    const since = h.server.pages.length;
    await page.run((E2E, k) => { E2E.post({ id: `open-${k}`, method: "window.open", args: { key: k, route: `#/${k}` } }); }, key);
    const content = await h.server.waitForPage((p) => p.label === label, { since, what: `content window ${label}` });
    // Only once the reply is in, so the order below is the order of the shell's deliveries.
    await until(async () => (await page.run((E2E) => E2E.pending()))?.length === expected.length + 1, { what: "the reply to window.open" });
    // The reset closes this very window, so it may not live to send a command result: post later.
    await content.run((E2E) => { E2E.install(); E2E.later.push(() => E2E.post({ id: "reset", method: "window.reset" })); });
    await until(async () => (await page.run((E2E) => E2E.pending()))?.length === expected.length + 2, { what: "window.sessionChanged" });
    expected.push(
      { id: `open-${key}`, kind: "reply", ok: true, value: { id: label } },
      { data: {}, kind: "event", type: "window.sessionChanged" },
    );
  }
  const taken = await page.run((E2E) => E2E.install());
  assert.deepEqual(taken, expected);
  // Taking them over leaves nothing behind, and the page can now declare itself ready.
  const ready = await page.run(async (E2E) => ({ reply: await E2E.call("shell.ready", {}), pending: E2E.pending() }));
  assert.equal(ready.reply.ok, true);
  assert.deepEqual(ready.pending, []);
});

h.scenario("events queued before shell.ready arrive in order right after it", async (t) => {
  const page = await go(main, `${h.origin}/app/queued`, "a fresh app page");
  main = page;
  const tag = nonce();
  const url = `${h.origin}/e2e/bytes?n=300000&ms=1200&tag=${tag}`;
  // The page listens from the start but does not declare itself ready.
  const reply = await page.run((E2E, args) => { E2E.install(); return E2E.call("cache.fetch", args); },
    { ns: "e2e", key: `queued-${tag}`, id: "q1", url });
  if (reply.error?.code === "UNSUPPORTED") {
    // Cache fetches are the first events a page can cause that wait for shell.ready.
    t.skip("no queued event can be caused from a page yet: cache.fetch answers UNSUPPORTED");
    return;
  }
  assert.deepEqual(reply.value, {}, `cache.fetch accepted: ${JSON.stringify(reply)}`);
  await until(() => h.server.sentBodies.some((b) => b.path.includes(tag)), { timeout: 15000, what: "the download" });
  await sleep(1000);
  assert.deepEqual(await page.run((E2E) => E2E.received.filter((m) => m.kind === "event")), [],
    "nothing is delivered before shell.ready");

  const got = await page.run(async (E2E) => {
    const from = E2E.received.length;
    const ready = await E2E.call("shell.ready", {});
    return { ready, after: E2E.received.slice(from) };
  });
  assert.equal(got.ready.ok, true);
  const events = got.after.filter((m) => m.kind === "event");
  const readyAt = got.after.findIndex((m) => m.kind === "reply");
  assert.ok(events.length >= 1, "the queued events came");
  assert.ok(got.after.slice(0, readyAt).every((m) => m.kind === "event") && readyAt === events.length,
    "the queued events come before the reply to shell.ready");
  assert.ok(events.every((e) => e.data.id === "q1"), "each carries the request id");
  assert.deepEqual(events.map((e) => e.type),
    [...events.slice(0, -1).map(() => "cache.fetch.progress"), "cache.fetch.done"], "progress first, done last");
  const received = events.slice(0, -1).map((e) => e.data.received);
  assert.deepEqual(received, [...received].sort((a, b) => a - b), "progress never goes back");
});
