// The page's end of the invoke channel, evaluated in the page's own script world as an expression
// that yields invoke(command, args) -> Promise, whose listen(receive) names who gets the shell's
// events. Requests go through the native post function the shell's web-process extension gives
// the top-level document: it is taken here and removed from the window, so that nothing the page
// runs later can find it. Everything else it relies on is captured now too, before the page's own
// scripts run.
//
// A request is "<command> <arguments as JSON text>", its answer the reply as JSON text: the
// arguments are written once here and read once by the shell, the reply written once by the shell
// and read once here.
(function () {
  var post = window.__plimoInvokePost;
  delete window.__plimoInvokePost;
  var doc = document;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var Pending = Promise;
  var refuse = Pending.reject.bind(Pending);
  // The core refuses messages longer than this many bytes (message_bounds::kMaxBytes); a text of
  // more UTF-16 units than that has more UTF-8 bytes still, so it is refused here, before it is
  // copied out of the page at all.
  var MAX_REQUEST_UNITS = 24 * 1024 * 1024;
  // The shell's events, as JSON text from its relay, for the receiver the bridge script names.
  var receiver = null;
  doc.addEventListener("plimo-invoke-event", function (event) {
    var text = event.detail;
    if (typeof text !== "string" || receiver === null) return;
    var value;
    try {
      value = parse(text);
    } catch (e) {
      return;
    }
    receiver(value);
  });
  // The promises of the requests on their way, by number. The extension hands each answer to
  // `receive`; a table without a prototype, so that nothing the page changes later reaches it.
  var pending = Object.create(null);
  var next = 0;
  function receive(id, resolved, text) {
    var settle = pending[id];
    if (settle === undefined) return;
    delete pending[id];
    if (!resolved) return settle.reject(text);
    var value;
    try {
      value = parse(text);
    } catch (e) {
      return settle.reject("the reply cannot be read");
    }
    settle.resolve(value);
  }
  var invoke = function (command, args) {
    if (typeof post !== "function") return refuse("the shell channel is not available");
    var request;
    try {
      var argsText = stringify(args);
      if (typeof argsText !== "string") throw new TypeError("the arguments cannot be sent");
      request = command + " " + argsText;
    } catch (e) {
      return refuse(e);
    }
    if (request.length > MAX_REQUEST_UNITS) return refuse("the message is too large");
    return new Pending(function (resolve, reject) {
      var id = ++next;
      pending[id] = { resolve: resolve, reject: reject };
      post(request, id, receive);
    });
  };
  invoke.listen = function (receive) {
    receiver = receive;
  };
  return invoke;
})()
