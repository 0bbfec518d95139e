// Start page: runs the inline script of the packaged index.html against a fake
// browser (network, clock, DOM, navigation) and checks the markup around it.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const PAGE = readFileSync(new URL("../../web-assets/index.html", import.meta.url), "utf8");
const HOME = "https://svc.example/app";
const PROBE_LIMIT_MS = 10_000;
const DELAYS_MS = [1000, 2000, 4000, 8000, 15000];
const OPAQUE = { type: "opaque", status: 0, ok: false };

const ONLINE_WORDING = { title: "正在连接\u2026", sub: "" };
const OFFLINE_WORDING = { title: "当前网络不可用", sub: "请检查网络设置" };

function inlineScript(html) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.equal(scripts.length, 1, "exactly one script element");
  assert.doesNotMatch(scripts[0][1], /\bsrc\s*=/i, "the script is inline");
  return scripts[0][2];
}

const SCRIPT = inlineScript(PAGE);

function fakeElement() {
  const classes = new Set();
  return {
    textContent: "",
    classList: {
      add: (...names) => names.forEach((n) => classes.add(n)),
      remove: (...names) => names.forEach((n) => classes.delete(n)),
      toggle: (n, force) => {
        const on = force === undefined ? !classes.has(n) : force;
        if (on) classes.add(n); else classes.delete(n);
        return on;
      },
      contains: (n) => classes.has(n),
    },
    classes,
  };
}

// Starts the page script in a fresh fake window. Passing `home: undefined`
// leaves the global out entirely, as on a page outside the packaged origin.
// `hash` is the page's fragment ("#..." or ""). An aborted fetch rejects, as in
// a browser, unless `abortRejects` is false: then only the page's own
// bookkeeping keeps a late answer from counting.
function startPage(opts = {}) {
  const home = "home" in opts ? opts.home : HOME;
  const onLine = opts.onLine ?? true;
  const hash = opts.hash ?? "";
  const abortRejects = opts.abortRejects ?? true;
  const listeners = [];
  const fetches = [];
  const navigations = [];
  const timers = new Map();
  let nextTimer = 1;
  let now = 0;

  const elements = { state: fakeElement(), title: fakeElement(), sub: fakeElement() };
  const navigator = { onLine };
  const location = {
    replace: (url) => navigations.push({ kind: "replace", url }),
    assign: (url) => navigations.push({ kind: "assign", url }),
    set href(url) { navigations.push({ kind: "href", url }); },
    get href() { return "https://local.asset/index.html" + hash; },
    get hash() { return hash; },
  };

  const win = {
    navigator,
    location,
    document: { getElementById: (id) => elements[id] ?? null },
    history: {
      pushState: (_s, _t, url) => navigations.push({ kind: "pushState", url }),
      replaceState: (_s, _t, url) => navigations.push({ kind: "replaceState", url }),
    },
    addEventListener: (type, fn) => listeners.push({ type, fn }),
    removeEventListener: (type, fn) => {
      const i = listeners.findIndex((l) => l.type === type && l.fn === fn);
      if (i >= 0) listeners.splice(i, 1);
    },
    fetch: (url, options) => new Promise((resolve, reject) => {
      const f = { url, options, resolve, reject, aborted: false };
      const signal = options?.signal;
      signal?.addEventListener("abort", () => {
        f.aborted = true;
        if (abortRejects) reject(new DOMException("The operation was aborted.", "AbortError"));
      });
      fetches.push(f);
    }),
    setTimeout: (fn, delay) => {
      const id = nextTimer++;
      timers.set(id, { fn, delay, due: now + delay });
      return id;
    },
    clearTimeout: (id) => { timers.delete(id); },
  };
  win.window = win;
  Object.assign(win, { URL, URLSearchParams, AbortController });
  if (home !== undefined) win.__plimoHome = home;

  vm.createContext(win);
  vm.runInContext(SCRIPT, win, { filename: "index.html<script>" });

  const env = {
    win,
    elements,
    navigator,
    fetches,
    navigations,
    listeners,
    get now() { return now; },
    pendingDelays: () => [...timers.values()].map((t) => t.delay),
    inFlight: () => fetches.filter((f) => !f.aborted).length,
    status: () => ({
      shown: elements.state.classList.contains("shown"),
      title: elements.title.textContent,
      sub: elements.sub.textContent,
    }),
    dispatch(type) {
      for (const l of listeners.filter((x) => x.type === type)) l.fn.call(win, { type });
    },
    // Moves the clock forward, firing due timers in order.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()]
          .filter(([, t]) => t.due <= end)
          .sort(([a, x], [b, y]) => x.due - y.due || a - b)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].due;
        due[1].fn();
      }
      now = end;
    },
    lastFetch() {
      assert.ok(fetches.length > 0, "a probe was sent");
      return fetches[fetches.length - 1];
    },
    async fail(f = env.lastFetch()) {
      f.reject(new TypeError("Failed to fetch"));
      await settle();
    },
    async answer(response, f = env.lastFetch()) {
      f.resolve(response);
      await settle();
    },
    // Fails the pending probe, then waits out the retry that follows it.
    async failAndWait() {
      const before = fetches.length;
      await env.fail();
      const [delay] = env.pendingDelays();
      env.advance(delay);
      assert.equal(fetches.length, before + 1, "the retry probed once");
    },
  };
  return env;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function failTimes(env, n) {
  for (let i = 0; i < n; i++) {
    if (i > 0) env.advance(env.pendingDelays()[0]);
    await env.fail();
  }
}

describe("start", () => {
  test("probes the home URL at once, reachability only and past the HTTP cache", () => {
    const env = startPage();
    assert.equal(env.fetches.length, 1);
    assert.equal(env.fetches[0].url, HOME);
    const { signal, ...options } = env.fetches[0].options;
    assert.deepEqual(options, { mode: "no-cors", cache: "no-store" });
    assert.ok(signal instanceof AbortSignal && !signal.aborted, "an abortable probe");
    assert.deepEqual(env.listeners.map((l) => l.type).sort(), ["offline", "online"]);
    assert.deepEqual(env.status(), { shown: false, title: "", sub: "" });
  });

  for (const [name, home] of [["absent", undefined], ["empty", ""]]) {
    test(`__plimoHome ${name}: blank and inert`, () => {
      const env = startPage({ home });
      assert.equal(env.fetches.length, 0);
      assert.equal(env.listeners.length, 0);
      assert.deepEqual(env.pendingDelays(), []);
      assert.deepEqual(env.status(), { shown: false, title: "", sub: "" });
    });
  }
});

describe("success", () => {
  const cases = [
    { name: "opaque answer", response: { type: "opaque", status: 0, ok: false }, failuresBefore: 0 },
    { name: "HTTP 404", response: { type: "basic", status: 404, ok: false }, failuresBefore: 0 },
    { name: "HTTP 500", response: { type: "basic", status: 500, ok: false }, failuresBefore: 0 },
    { name: "HTTP 200 after the status showed", response: { type: "basic", status: 200, ok: true }, failuresBefore: 3 },
  ];
  for (const c of cases) {
    test(`${c.name}: replaces the page with home`, async () => {
      const env = startPage();
      await failTimes(env, c.failuresBefore);
      if (c.failuresBefore > 0) env.advance(env.pendingDelays()[0]);
      await env.answer(c.response);
      assert.deepEqual(env.navigations, [{ kind: "replace", url: HOME }]);
      assert.deepEqual(env.pendingDelays(), [], "no retry after success");
    });
  }
});

describe("back-off", () => {
  test("retries after 1, 2, 4, 8 s, then every 15 s, always asking the home read at start", async () => {
    const env = startPage();
    env.win.__plimoHome = "https://elsewhere.example/";
    for (const expected of [1000, 2000, 4000, 8000, 15000, 15000, 15000]) {
      const sent = env.fetches.length;
      await env.fail();
      assert.deepEqual(env.pendingDelays(), [expected]);
      env.advance(expected - 1);
      assert.equal(env.fetches.length, sent, `no probe before ${expected} ms`);
      env.advance(1);
      assert.equal(env.fetches.length, sent + 1, `one probe at ${expected} ms`);
    }
    assert.ok(env.fetches.every((f) => f.url === HOME));
    assert.deepEqual(env.navigations, []);
  });
});

describe("status", () => {
  for (const [name, onLine, wording] of [
    ["online", true, ONLINE_WORDING],
    ["offline", false, OFFLINE_WORDING],
  ]) {
    test(`browser ${name}: silent after one failure, wording after the second`, async () => {
      const env = startPage({ onLine });
      await env.fail();
      assert.deepEqual(env.status(), { shown: false, title: "", sub: "" });
      env.advance(1000);
      await env.fail();
      assert.deepEqual(env.status(), { shown: true, ...wording });
    });
  }

  test("each later failure rewrites the wording for the current network state", async () => {
    const env = startPage({ onLine: false });
    await failTimes(env, 2);
    assert.deepEqual(env.status(), { shown: true, ...OFFLINE_WORDING });
    env.navigator.onLine = true;
    env.advance(2000);
    await env.fail();
    assert.deepEqual(env.status(), { shown: true, ...ONLINE_WORDING });
    env.navigator.onLine = false;
    env.advance(4000);
    await env.fail();
    assert.deepEqual(env.status(), { shown: true, ...OFFLINE_WORDING });
  });
});

describe("offline event", () => {
  for (const failures of [0, 1]) {
    test(`with ${failures} failure(s) changes nothing`, async () => {
      const env = startPage();
      await failTimes(env, failures);
      const delays = env.pendingDelays();
      env.navigator.onLine = false;
      env.dispatch("offline");
      assert.deepEqual(env.status(), { shown: false, title: "", sub: "" });
      assert.equal(env.fetches.length, 1, "no extra probe");
      assert.deepEqual(env.pendingDelays(), delays, "retry untouched");
    });
  }

  test("with the status showing switches to the offline wording at once", async () => {
    const env = startPage();
    await failTimes(env, 2);
    assert.deepEqual(env.status(), { shown: true, ...ONLINE_WORDING });
    env.navigator.onLine = false;
    env.dispatch("offline");
    assert.deepEqual(env.status(), { shown: true, ...OFFLINE_WORDING });
    assert.equal(env.fetches.length, 2, "no extra probe");
    assert.deepEqual(env.pendingDelays(), [2000], "retry untouched");
  });
});

describe("online event", () => {
  // failuresBefore 0: the first probe is still in flight when `online` arrives.
  const cases = [
    { failuresBefore: 0, delay: 1000, status: { shown: false, title: "", sub: "" } },
    { failuresBefore: 1, delay: 2000, status: { shown: true, ...ONLINE_WORDING } },
    { failuresBefore: 2, delay: 2000, status: { shown: true, ...ONLINE_WORDING } },
    { failuresBefore: 6, delay: 2000, status: { shown: true, ...ONLINE_WORDING } },
  ];
  for (const c of cases) {
    test(`after ${c.failuresBefore} failure(s): probes at once, next failure waits ${c.delay} ms`, async () => {
      const env = startPage({ onLine: false });
      await failTimes(env, c.failuresBefore);
      const wasShown = env.status().shown;
      const sent = env.fetches.length;

      env.navigator.onLine = true;
      env.dispatch("online");
      assert.equal(env.fetches.length, sent + 1, "probed at once");
      assert.deepEqual(env.pendingDelays(), [PROBE_LIMIT_MS], "pending retry cancelled; only the new probe's limit");
      assert.equal(env.status().shown, wasShown, "a visible status stays visible");

      await env.fail();
      assert.deepEqual(env.pendingDelays(), [c.delay]);
      assert.deepEqual(env.status(), c.status);
    });
  }

  test("the cancelled retry never fires", async () => {
    const env = startPage();
    await failTimes(env, 3);
    assert.deepEqual(env.pendingDelays(), [4000]);
    env.dispatch("online");
    env.advance(PROBE_LIMIT_MS - 1);
    assert.equal(env.fetches.length, 4, "only the online probe was added");
  });

  test("overlapping probes that both fail leave one retry", async () => {
    const env = startPage();
    const first = env.lastFetch();
    env.dispatch("online");
    const second = env.lastFetch();
    assert.notEqual(first, second);
    await env.fail(second);
    await env.fail(first);
    assert.equal(env.pendingDelays().length, 1);
    const sent = env.fetches.length;
    env.advance(env.pendingDelays()[0]);
    assert.equal(env.fetches.length, sent + 1, "one retry probe, not two");
  });

  // Whether or not the aborted fetch rejects, nothing it still answers may count.
  for (const abortRejects of [true, false]) {
    test(`supersedes the probe in flight, whose answer then counts for nothing (abortRejects ${abortRejects})`, async () => {
      const env = startPage({ abortRejects });
      await failTimes(env, 2);
      env.advance(2000);
      const old = env.lastFetch();
      env.dispatch("online");
      const current = env.lastFetch();
      assert.ok(old.aborted, "the old probe was aborted");
      assert.equal(env.inFlight(), 1, "one probe at a time");
      assert.deepEqual(env.pendingDelays(), [PROBE_LIMIT_MS]);

      await env.fail(old);
      assert.deepEqual(env.pendingDelays(), [PROBE_LIMIT_MS], "the old failure scheduled nothing");
      await env.fail(current);
      assert.deepEqual(env.pendingDelays(), [2000], "counted once: failures went from 1 to 2");
      await env.answer(OPAQUE, old);
      assert.deepEqual(env.navigations, [], "the old success did not navigate");
      assert.deepEqual(env.pendingDelays(), [2000]);

      env.advance(2000);
      await env.answer(OPAQUE);
      env.dispatch("online");
      assert.equal(env.fetches.length, 5, "no probe once the page is leaving");
      assert.deepEqual(env.navigations, [{ kind: "replace", url: HOME }]);
    });
  }
});

describe("time limit", () => {
  for (const abortRejects of [true, false]) {
    test(`a probe that never answers fails after 10 s, and its late answer is ignored (abortRejects ${abortRejects})`, async () => {
      const env = startPage({ abortRejects });
      const first = env.lastFetch();
      env.advance(PROBE_LIMIT_MS - 1);
      await settle();
      assert.ok(!first.aborted);
      assert.deepEqual(env.pendingDelays(), [PROBE_LIMIT_MS], "still waiting on the probe");

      env.advance(1);
      await settle();
      assert.ok(first.aborted, "the hanging probe was aborted");
      assert.deepEqual(env.pendingDelays(), [1000], "one failure, one retry");
      assert.deepEqual(env.status(), { shown: false, title: "", sub: "" });

      env.advance(1000);
      const second = env.lastFetch();
      assert.equal(env.fetches.length, 2);
      env.advance(PROBE_LIMIT_MS);
      await settle();
      assert.deepEqual(env.status(), { shown: true, ...ONLINE_WORDING });
      assert.deepEqual(env.pendingDelays(), [2000]);

      await env.answer(OPAQUE, first);
      await env.fail(second);
      assert.deepEqual(env.navigations, [], "a late success did not navigate");
      assert.deepEqual(env.pendingDelays(), [2000], "a late failure scheduled nothing");
      assert.equal(env.fetches.length, 2);

      env.advance(2000);
      await env.answer(OPAQUE);
      assert.deepEqual(env.navigations, [{ kind: "replace", url: HOME }]);
      assert.deepEqual(env.pendingDelays(), []);
    });
  }
});

describe("way back", () => {
  const APP_DOC = "https://svc.example/app/doc/42?tab=1&x=%20y#part";
  const back = (url) => `return=${encodeURIComponent(url)}`;

  // Each fragment also carries failures=1, so that a return the page turns down
  // is seen not to cost the rest of the fragment: the first probe still waits 1 s.
  const targets = [
    { name: "an app address", part: back(APP_DOC), target: APP_DOC },
    { name: "the default port written out", part: back("https://svc.example:443/app/x"), target: "https://svc.example/app/x" },
    { name: "another origin", part: back("https://other.example/app"), target: HOME },
    { name: "another port", part: back("https://svc.example:8443/app"), target: HOME },
    { name: "plain http", part: back("http://svc.example/app"), target: HOME },
    // Only https, even where the origins match.
    { name: "http on an http home", home: "http://svc.example/app", part: back("http://svc.example/app/x"), target: "http://svc.example/app" },
    { name: "a relative address", part: back("/app/doc/42"), target: HOME },
    { name: "not an address", part: back("not a url"), target: HOME },
    { name: "a broken escape", part: "return=%E0%A4%A", target: HOME },
    { name: "empty", part: "return=", target: HOME },
    { name: "missing", part: "", target: HOME },
  ];
  for (const c of targets) {
    const home = c.home ?? HOME;
    test(`return ${c.name}: probes and replaces the page with ${c.target === home ? "home" : "it"}`, async () => {
      const env = startPage({ home, hash: `#${c.part}&failures=1` });
      assert.deepEqual(env.pendingDelays(), [1000]);
      env.advance(1000);
      assert.equal(env.fetches.length, 1);
      assert.equal(env.lastFetch().url, c.target);
      await env.answer(OPAQUE);
      assert.deepEqual(env.navigations, [{ kind: "replace", url: c.target }]);
    });
  }

  // started: the failure count the page starts from. Each fragment also
  // carries a return address, which a count the page turns down must not cost.
  const counts = [
    { failures: "0", started: 0 },
    { failures: "1", started: 1 },
    { failures: "2", started: 2 },
    { failures: "2", started: 2, onLine: false },
    { failures: "7", started: 7 },
    { failures: "007", started: 7 },
    { failures: "100000000000000000000", started: 100 },
    { failures: "-1", started: 0 },
    { failures: "1.5", started: 0 },
    { failures: "2x", started: 0 },
    { failures: "", started: 0 },
  ];
  const delayAt = (n) => DELAYS_MS[Math.min(n - 1, DELAYS_MS.length - 1)];
  const statusAt = (n, onLine) => (n < 2
    ? { shown: false, title: "", sub: "" }
    : { shown: true, ...(onLine ? ONLINE_WORDING : OFFLINE_WORDING) });
  for (const c of counts) {
    const onLine = c.onLine ?? true;
    test(`failures=${c.failures}${onLine ? "" : " offline"}: carries on from ${c.started}`, async () => {
      const env = startPage({ hash: `#failures=${c.failures}&${back(APP_DOC)}`, onLine });
      assert.deepEqual(env.status(), statusAt(c.started, onLine), "status from the first moment");
      if (c.started === 0) {
        assert.equal(env.fetches.length, 1, "probed at once");
      } else {
        const delay = delayAt(c.started);
        assert.deepEqual(env.pendingDelays(), [delay]);
        env.advance(delay - 1);
        assert.equal(env.fetches.length, 0, `no probe before ${delay} ms`);
        env.advance(1);
        assert.equal(env.fetches.length, 1, `one probe at ${delay} ms`);
      }
      assert.equal(env.lastFetch().url, APP_DOC);
      await env.fail();
      assert.deepEqual(env.pendingDelays(), [delayAt(c.started + 1)]);
      assert.deepEqual(env.status(), statusAt(c.started + 1, onLine));
    });
  }

  test("return and failures in either order: waits, retries, then replaces the page with the return address", async () => {
    const env = startPage({ hash: `#failures=3&${back(APP_DOC)}` });
    assert.deepEqual(env.status(), { shown: true, ...ONLINE_WORDING });
    assert.deepEqual(env.pendingDelays(), [4000]);
    env.advance(4000);
    await env.failAndWait();
    await env.answer(OPAQUE);
    assert.equal(env.fetches.length, 2);
    assert.ok(env.fetches.every((f) => f.url === APP_DOC));
    assert.deepEqual(env.navigations, [{ kind: "replace", url: APP_DOC }]);
  });

  test("online lowers carried failures to 1 and probes the return address at once", async () => {
    const env = startPage({ hash: `#${back(APP_DOC)}&failures=7` });
    env.dispatch("online");
    assert.equal(env.fetches.length, 1);
    assert.equal(env.lastFetch().url, APP_DOC);
    assert.deepEqual(env.pendingDelays(), [PROBE_LIMIT_MS], "the carried retry was cancelled");
    await env.fail();
    assert.deepEqual(env.pendingDelays(), [2000]);
    assert.deepEqual(env.status(), { shown: true, ...ONLINE_WORDING });
  });
});

describe("markup", () => {
  const style = (() => {
    const blocks = [...PAGE.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)];
    assert.equal(blocks.length, 1, "exactly one style element");
    return blocks[0][1];
  })();
  const darkMatch = style.match(/@media\s*\(\s*prefers-color-scheme\s*:\s*dark\s*\)\s*\{([\s\S]*?\})\s*\}/);
  const lightCss = darkMatch ? style.replace(darkMatch[0], "") : style;

  const vars = (css) => Object.fromEntries(
    [...css.matchAll(/(--[\w-]+)\s*:\s*([^;}]+)/g)].map(([, k, v]) => [k, v.trim().toUpperCase()]),
  );

  test("document language, character set and title", () => {
    assert.match(PAGE, /^<!DOCTYPE html>/i);
    assert.match(PAGE, /<html\b[^>]*\blang="zh-CN"/);
    assert.match(PAGE, /<meta\b[^>]*\bcharset="?UTF-8"?/i);
    assert.match(PAGE, /<title>Plimo<\/title>/);
  });

  test("state holds empty title and sub, in that order", () => {
    assert.match(
      PAGE,
      /<body\b[^>]*>\s*<div id="state">\s*<div id="title"><\/div>\s*<div id="sub"><\/div>\s*<\/div>/,
    );
  });

  test("colours per scheme", () => {
    assert.ok(darkMatch, "a prefers-color-scheme: dark block");
    assert.deepEqual(vars(lightCss), { "--bg": "#F5F6F7", "--fg": "#1F2329", "--sub": "#646A73" });
    assert.deepEqual(vars(darkMatch[1]), { "--bg": "#17191C", "--fg": "#E6E8EB", "--sub": "#9CA1A8" });
    assert.match(lightCss, /color-scheme\s*:\s*light dark\s*;/);
  });

  test("state is hidden by visibility until shown", () => {
    assert.match(style, /#state\s*\{[^}]*visibility\s*:\s*hidden/);
    assert.match(style, /#state\.shown\s*\{[^}]*visibility\s*:\s*visible/);
    assert.doesNotMatch(style, /#state[^{]*\{[^}]*display\s*:\s*none/);
  });

  test("needs no other asset", () => {
    assert.doesNotMatch(PAGE, /<link\b/i);
    assert.doesNotMatch(PAGE, /\b(src|href)\s*=/i);
    assert.doesNotMatch(style, /@import|url\(/i);
  });
});
