// The page's end of the invoke channel, evaluated in the page's own script world as an expression
// that yields invoke(command, args) -> Promise. The message handler lives in an isolated world
// that frames cannot reach; this side talks to its relay through events on the top document,
// carrying JSON strings only, since objects do not cross script worlds. Everything it relies on
// is captured now, before the page's own scripts run.
(function () {
  var doc = document;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var Custom = CustomEvent;
  var Pending = Promise;
  var waiting = Object.create(null);
  var last = 0;
  doc.addEventListener("plimo-invoke-answer", function (event) {
    var answer;
    try {
      answer = parse(event.detail);
    } catch (e) {
      return;
    }
    var waiter = answer === null || typeof answer !== "object" ? undefined : waiting[answer.id];
    if (!waiter) return;
    delete waiting[answer.id];
    if (answer.ok !== true) {
      waiter.reject(String(answer.error));
      return;
    }
    var value;
    try {
      value = parse(answer.reply);
    } catch (e) {
      waiter.reject("the reply cannot be read");
      return;
    }
    waiter.resolve(value);
  });
  return function (command, args) {
    return new Pending(function (resolve, reject) {
      var id = ++last;
      var request;
      try {
        var argsText = stringify(args);
        if (typeof argsText !== "string") throw new TypeError("the arguments cannot be sent");
        request = stringify({ id: id, command: String(command), args: argsText });
      } catch (e) {
        reject(e);
        return;
      }
      waiting[id] = { resolve: resolve, reject: reject };
      var event = new Custom("plimo-invoke", { detail: request, cancelable: true });
      // The relay takes a request by cancelling its event; an event nobody took would leave the
      // promise waiting forever.
      if (doc.dispatchEvent(event)) {
        delete waiting[id];
        reject("the shell channel is not available");
      }
    });
  };
})()
