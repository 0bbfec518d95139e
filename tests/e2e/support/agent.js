// The test web app's page agent. Every page of the test server loads it. It reports what the page
// found when it loaded (bridge globals, the shell object, what was already pending), then fetches
// commands from the server, runs each as an async function given the helpers below, and posts the
// result back. The tests drive real pages of the real program this way.
//
// It never installs __plimoNative or calls shell.ready on its own: when and whether a page does
// that is part of what the tests check.
(function () {
  "use strict";
  if (window.__e2eAgent) return;

  var pageId = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2, 10);
  var shell = window.__plimoShell;
  var json = function (value) { return JSON.parse(JSON.stringify(value === undefined ? null : value)); };

  function describeShell() {
    if (!shell) return null;
    var desc = {
      keys: Object.keys(shell).sort(),
      protocol: shell.protocol,
      platform: shell.platform,
      store: shell.store,
      version: shell.version,
      window: json(shell.window),
      caps: Array.from(shell.caps),
      frozen: Object.isFrozen(shell),
      capsFrozen: Object.isFrozen(shell.caps),
      postIsFunction: typeof shell.post === "function",
    };
    return desc;
  }

  var info = {
    pageId: pageId,
    href: location.href,
    top: window === window.top,
    hasShell: "__plimoShell" in window,
    hasPost: "__plimoInvokePost" in window,
    shell: describeShell(),
    hasHome: "__plimoHome" in window,
    home: window.__plimoHome === undefined ? null : window.__plimoHome,
    pending: Array.isArray(window.__plimoPending) ? json(window.__plimoPending) : null,
    historyLength: history.length,
    title: document.title,
  };

  function send(path, body) {
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      cache: "no-store",
    });
  }

  var received = [];
  var listeners = [];
  var nextId = 1;

  function receive(m) {
    received.push(json(m));
    listeners.slice().forEach(function (check) { check(); });
  }

  function waitFor(predicate, ms, what) {
    return new Promise(function (resolve, reject) {
      var done = false;
      function check() {
        if (done) return;
        var found = received.find(predicate);
        if (found === undefined) return;
        done = true;
        clearTimeout(timer);
        listeners.splice(listeners.indexOf(check), 1);
        resolve(found);
      }
      var timer = setTimeout(function () {
        done = true;
        listeners.splice(listeners.indexOf(check), 1);
        reject(new Error("timed out waiting for " + (what || "a message") + " after " + ms + " ms"));
      }, ms);
      listeners.push(check);
      check();
    });
  }

  // The page-side channel of the Linux backend's invoke function: a cancelable "plimo-invoke" event
  // on the document carrying {id, command, args} as JSON text, answered by a "plimo-invoke-answer"
  // event. Any script of a page can use it without __plimoShell, so the tests use it as a hostile
  // page would. Resolves {taken, answer}: taken is false when nothing took the request.
  var rawNext = 1;
  // The channel below __plimoShell as the page itself could reach it: the native post function
  // the shell's web-process extension gives a top-level document, if the document still has it.
  // The page's end of the channel takes it away before any of the page's scripts run, so for
  // every page "taken" should be false; a page that finds it gets the shell's answer.
  function rawInvoke(command, args, ms) {
    var post = window.__plimoInvokePost;
    if (typeof post !== "function") return Promise.resolve({ taken: false, answer: null });
    return new Promise(function (resolve) {
      var timer = setTimeout(function () { resolve({ taken: true, answer: null }); }, ms || 10000);
      // The extension's post(text, id, receive) hands the answer to receive(id, resolved, text).
      post(command + " " + JSON.stringify(args), 1, function (id, resolved, text) {
        clearTimeout(timer);
        resolve({ taken: true, answer: resolved ? { ok: true, reply: JSON.parse(text) } : { ok: false, error: String(text) } });
      });
    });
  }

  // The helpers a command gets as its first argument.
  var E2E = {
    pageId: pageId,
    info: info,
    received: received,
    // Takes over whatever waited in __plimoPending (oldest first) and receives from now on.
    install: function () {
      var early = Array.isArray(window.__plimoPending) ? window.__plimoPending.slice() : [];
      window.__plimoNative = { receive: receive };
      window.__plimoPending = [];
      early.forEach(receive);
      return json(early);
    },
    pending: function () {
      return Array.isArray(window.__plimoPending) ? json(window.__plimoPending) : null;
    },
    // Posts through __plimoShell and waits for the reply with that id (install() first).
    call: function (method, args, ms) {
      var id = "e2e-" + nextId++;
      shell.post({ id: id, method: method, args: args });
      return waitFor(function (m) { return m.kind === "reply" && m.id === id; }, ms || 10000, "the reply to " + method);
    },
    waitFor: waitFor,
    rawInvoke: rawInvoke,
    // Posts without waiting: for callers whose reply may never come, or that must not listen yet.
    post: function (msg) { shell.post(msg); },
    waitForEvent: function (type, ms) {
      return waitFor(function (m) { return m.kind === "event" && m.type === type; }, ms || 10000, "event " + type);
    },
    sleep: function (ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); },
    note: function (data) { return send("/e2e/note", { pageId: pageId, data: json(data) }); },
    // Work that must wait until the command's result is on its way, such as leaving the page.
    later: [],
  };
  window.__e2eAgent = E2E;

  function run(command) {
    var outcome;
    try {
      var fn = (0, eval)("(" + command.code + ")");
      outcome = Promise.resolve(fn(E2E, command.arg));
    } catch (e) {
      outcome = Promise.reject(e);
    }
    return outcome.then(
      function (value) { return { ok: true, value: json(value) }; },
      function (e) { return { ok: false, error: String(e && e.stack ? e + "\n" + e.stack : e) }; }
    ).then(function (result) {
      result.pageId = pageId;
      result.seq = command.seq;
      return send("/e2e/result", result);
    }).then(function () {
      var later = E2E.later.splice(0);
      later.forEach(function (fn) { setTimeout(fn, 0); });
    });
  }

  // Short polls, not long ones: several windows each holding a connection would use up the
  // engine's connections per host and stall everything else.
  function poll() {
    fetch("/e2e/poll?page=" + encodeURIComponent(pageId), { cache: "no-store" })
      .then(function (response) { return response.status === 200 ? response.json() : null; })
      .then(function (command) {
        if (command) return run(command);
      })
      .catch(function () {})
      .then(function () { setTimeout(poll, 50); });
  }

  send("/e2e/hello", info).then(poll, poll);
})();
