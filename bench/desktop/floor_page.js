// The floor program's page: runs every round-trip mechanism through the shared loops and reports
// to the native side on the `benchControl` channel. Each call carries a request of the same shape
// and size as the shell's `shell.ready` call.
(function () {
  "use strict";
  var plan = window.__benchPlan;
  var driver = window.__benchDriver;
  var handlers = window.webkit.messageHandlers;
  function control(message) {
    handlers.benchControl.postMessage(JSON.stringify(message));
  }
  function args(i) {
    return { msg: { id: "b-" + i, method: "shell.ready", args: {} } };
  }
  function request(i) {
    return JSON.stringify({ id: i, command: "shell_call", args: JSON.stringify(args(i)) });
  }

  // Answers of the evaluate mechanism arrive as calls of this function; the page matches them to
  // their calls itself, as any user of that mechanism must.
  var waiting = new Map();
  window.__benchEcho = function (text) {
    var id = JSON.parse(text).id;
    var settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    settle(text);
  };

  var serial = 0;
  var modes = {
    reply: function () {
      return handlers.echoReply.postMessage(request(++serial));
    },
    evaluate: function () {
      var id = ++serial;
      return new Promise(function (resolve) {
        waiting.set(id, resolve);
        handlers.echoPlain.postMessage(request(id));
      });
    },
    "relay-reply": function () {
      return window.__benchInvoke("echo_now", args(++serial));
    },
    "relay-reply-hop": function () {
      return window.__benchInvoke("echo_hop", args(++serial));
    },
    "relay-evaluate": function () {
      return window.__benchInvokeEval("echo_now", args(++serial));
    },
  };

  async function run() {
    var names = plan.modes;
    for (var name of names) if (!modes[name]) throw new Error("unknown mode " + name);
    for (var round = 0; round < plan.rounds; round++) {
      for (var k = 0; k < names.length; k++) {
        // A different order each round, so no mode always follows the same one.
        var name = names[(k + round + plan.offset) % names.length];
        var call = modes[name];
        await driver.sequential(call, plan.warmup);
        control({ type: "begin", mode: name, kind: "sequential", round: round });
        var seq = await driver.sequential(call, plan.calls);
        control({ type: "end", mode: name, kind: "sequential", round: round, page: seq });
        control({ type: "begin", mode: name, kind: "inflight", round: round });
        var thr = await driver.inflight(call, plan.calls, plan.depth);
        control({ type: "end", mode: name, kind: "inflight", round: round, page: thr });
      }
    }
    control({ type: "done" });
  }

  window.addEventListener("load", function () {
    setTimeout(function () {
      run().catch(function (e) {
        control({ type: "error", message: String(e && e.stack ? e.stack : e) });
      });
    }, 300);
  });
})();
