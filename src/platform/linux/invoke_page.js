// The page's end of the invoke channel, evaluated in the page's own script world as an expression
// that yields invoke(command, args) -> Promise, whose listen(receive) names who gets the shell's
// events. The message handler lives in an isolated world that frames cannot reach; this side
// talks to its relay through events on the top document, carrying strings only, since objects do
// not cross script worlds. Everything it relies on is
// captured now, before the page's own scripts run.
//
// A request is "<id> <command> <arguments as JSON text>", an answer "<id> ok <reply as JSON text>"
// or "<id> no <why>": the arguments are written once here and read once by the shell, the reply
// written once by the shell and read once here, and the relay only looks for the id.
(function () {
  var doc = document;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var Custom = CustomEvent;
  var Pending = Promise;
  var call = Function.prototype.call;
  var find = call.bind(String.prototype.indexOf);
  var cut = call.bind(String.prototype.slice);
  var waiting = Object.create(null);
  var last = 0;
  doc.addEventListener("plimo-invoke-answer", function (event) {
    var answer = event.detail;
    if (typeof answer !== "string") return;
    var space = find(answer, " ");
    if (space < 1) return;
    var id = cut(answer, 0, space);
    var waiter = waiting[id];
    if (!waiter) return;
    delete waiting[id];
    var text = cut(answer, space + 4);
    if (cut(answer, space, space + 4) !== " ok ") {
      waiter.reject(text);
      return;
    }
    var value;
    try {
      value = parse(text);
    } catch (e) {
      waiter.reject("the reply cannot be read");
      return;
    }
    waiter.resolve(value);
  });
  // The shell's events, as JSON text from the relay, for the receiver the bridge script names.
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
  var invoke = function (command, args) {
    return new Pending(function (resolve, reject) {
      var id = ++last;
      var argsText;
      try {
        argsText = stringify(args);
        if (typeof argsText !== "string") throw new TypeError("the arguments cannot be sent");
      } catch (e) {
        reject(e);
        return;
      }
      waiting[id] = { resolve: resolve, reject: reject };
      var event = new Custom("plimo-invoke", { detail: id + " " + command + " " + argsText, cancelable: true });
      // The relay takes a request by cancelling its event; an event nobody took would leave the
      // promise waiting forever.
      if (doc.dispatchEvent(event)) {
        delete waiting[id];
        reject("the shell channel is not available");
      }
    });
  };
  invoke.listen = function (receive) {
    receiver = receive;
  };
  return invoke;
})()
