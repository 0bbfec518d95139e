// The floor program's page: runs the round-trip mechanisms the bench server asks for through the
// shared loops. It tells the native side on the `benchControl` channel when a measured run starts
// and ends, so that the native side can stamp the calls in between. Each call carries a request
// of the same shape and size as the shell's `shell.ready` call.
(function () {
  "use strict";
  var driver = window.__benchDriver;
  var handlers = window.webkit.messageHandlers;
  function control(message) {
    handlers.benchControl.postMessage(JSON.stringify(message));
  }
  function args(i) {
    return { msg: { id: "b-" + i, method: "shell.ready", args: {} } };
  }
  function request(i) {
    return i + " shell_call " + JSON.stringify(args(i));
  }

  // Answers of the evaluate mechanism arrive as calls of this function; the page matches them to
  // their calls itself, as any user of that mechanism must.
  var waiting = new Map();
  window.__benchEcho = function (text) {
    var id = Number(text.slice(0, text.indexOf(" ")));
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
    "channel-reply": function () {
      return window.__benchInvoke("echo_now", args(++serial));
    },
    "channel-reply-hop": function () {
      return window.__benchInvoke("echo_hop", args(++serial));
    },
  };

  // A call carrying `bytes` of Base64 text in the shape of the shell's bridge message.
  function large(bytes, mode) {
    var message = { msg: { id: "b-" + ++serial, method: "shell.ready", args: { data: driver.payload(bytes) } } };
    if (mode === "channel") return window.__benchInvoke("large", message);
    return handlers.largeReply.postMessage(JSON.stringify(message));
  }

  async function run(command) {
    if (command.op === "large") return driver.sequential(function () { return large(command.bytes, command.mode); }, command.calls, 1);
    var call = modes[command.mode];
    if (!call) throw new Error("unknown mode " + command.mode);
    if (command.op === "warmup") return driver.sequential(call, command.calls);
    control({ type: "begin", tag: command.tag });
    var result = command.op === "sequential"
      ? await driver.sequential(call, command.calls)
      : await driver.inflight(call, command.calls, command.depth);
    control({ type: "end", tag: command.tag });
    return result;
  }

  window.addEventListener("load", function () {
    driver.serve("floor", run).then(function () { control({ type: "done" }); },
      function (e) { control({ type: "error", message: String(e && e.stack ? e.stack : e) }); });
  });
})();
