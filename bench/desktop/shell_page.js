// The bench page in the shell: the floor program's loops, through window.__plimoShell. Each
// measured run is bracketed by calls of bench.begin and bench.end, methods the shell does not
// have (they come back UNSUPPORTED at once) that the stamping build (plimo-desktop-timed)
// recognises; the unchanged program just answers them.
(function () {
  "use strict";
  var shell = window.__plimoShell;
  var driver = window.__benchDriver;

  fetch("/bench/plan", { cache: "no-store" })
    .then(function (response) { return response.json(); })
    .then(function (plan) {
      // An app's page says shell.ready as soon as it runs (the kit does at its first
      // subscription): the bridge's first message, with what the engine sets up in this process
      // for it, belongs to every start, not to the first content window.
      return (plan.mode === "windows" && shell ? call("shell.ready", {}) : Promise.resolve()).then(function () {
        driver.post("/bench/loaded", { href: location.href, hasShell: !!shell });
        if (plan.mode === "serve" && shell) driver.serve("shell", run);
        // The main window opens the content windows whose memory is measured.
        if (plan.mode === "windows" && shell && !location.hash) {
          for (var i = 0; i < plan.windows; i++) call("window.open", { key: "w" + i, route: "#/w/" + i });
        }
      });
    });
  if (!shell) return;

  var waiting = new Map();
  var serial = 0;
  var fetched = new Map();
  window.__plimoNative = {
    receive: function (m) {
      if (m && m.kind === "event" && (m.type === "cache.fetch.done" || m.type === "cache.fetch.failed")) {
        var done = fetched.get(m.data.id);
        if (done) done(m);
        return;
      }
      if (!m || m.kind !== "reply") return;
      var settle = waiting.get(m.id);
      if (!settle) return;
      waiting.delete(m.id);
      settle(m);
    },
  };
  function call(method, args) {
    var id = "b-" + ++serial;
    return new Promise(function (resolve) {
      waiting.set(id, resolve);
      shell.post({ id: id, method: method, args: args });
    });
  }
  function ready() {
    return call("shell.ready", {}).then(function (reply) {
      if (reply.ok !== true) throw new Error("shell.ready failed: " + JSON.stringify(reply));
    });
  }

  // shell.ready reads its whole message and ignores its arguments: what is timed is the bridge
  // carrying `bytes` of Base64 text, as clipboard.image's image does.
  function large(bytes) {
    return call("shell.ready", { data: driver.payload(bytes) }).then(function (reply) {
      if (reply.ok !== true) throw new Error("a large shell.ready failed: " + JSON.stringify(reply));
    });
  }

  // An entry of `bytes` fetched into the cache once, then read whole `calls` times, `depth` reads
  // in flight at a time.
  async function reads(command) {
    if (!fetched.has("reads")) {
      // The fetch's ending is an event, held until the page says it is ready.
      await ready();
      var done = new Promise(function (resolve) { fetched.set("reads", resolve); });
      var asked = await call("cache.fetch", {
        ns: "bench", key: "reads", id: "reads", url: location.origin + "/bench/body?bytes=" + command.bytes,
        type: "application/octet-stream",
      });
      if (asked.ok !== true) throw new Error("cache.fetch failed: " + JSON.stringify(asked));
      var ended = await done;
      if (ended.type !== "cache.fetch.done") throw new Error("the fetch ended: " + JSON.stringify(ended));
    }
    function read() {
      return call("cache.read", { ns: "bench", key: "reads" }).then(function (reply) {
        if (reply.ok !== true || reply.value.data.length < command.bytes * 4 / 3) {
          throw new Error("cache.read failed: " + JSON.stringify(reply).slice(0, 200));
        }
      });
    }
    return driver.inflight(read, command.calls, command.depth);
  }

  async function run(command) {
    if (command.op === "reads") return reads(command);
    if (command.op === "large") return driver.sequential(function () { return large(command.bytes); }, command.calls, 1);
    if (command.op === "warmup") return driver.sequential(ready, command.calls);
    await call("bench.begin", { tag: command.tag });
    var result = command.op === "sequential"
      ? await driver.sequential(ready, command.calls)
      : await driver.inflight(ready, command.calls, command.depth);
    await call("bench.end", { tag: command.tag });
    return result;
  }
})();
