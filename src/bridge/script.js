// Injected into the top-level document of every window before the page's own scripts. Upper-case
// names between double underscores are filled in by the native side, each as JSON text.
(function () {
  var HOME = __HOME__;
  // Judged once, at the start of the document: the address it was loaded from.
  if ((__IS_APP_ADDRESS__)(location)) {
    var invoke = __INVOKE__;
    var deliver = function (m) {
      if (window.__plimoNative) {
        window.__plimoNative.receive(m);
      } else {
        (window.__plimoPending = window.__plimoPending || []).push(m);
      }
    };
    // Events arrive through the channel when it carries them.
    if (typeof invoke.listen === "function") invoke.listen(deliver);
    window.__plimoShell = Object.freeze({
      protocol: __PROTOCOL__,
      platform: __PLATFORM__,
      store: "direct",
      version: __VERSION__,
      window: __WINDOW__,
      caps: Object.freeze(__CAPS__),
      post: function (msg) {
        invoke("shell_call", { msg: msg }).then(deliver, function (e) {
          var id = msg === null || msg === undefined ? undefined : msg.id;
          deliver({ kind: "reply", id: id, ok: false, error: { code: "FAILED", message: String(e) } });
        });
      }
    });
    return;
  }
  var scheme = location.protocol.slice(0, -1);
  var local = ((scheme === "http" || scheme === "https") && location.hostname === __LOCAL_HOST__) ||
      (scheme === __LOCAL_SCHEME__ && location.hostname === "localhost");
  if (local) {
    window.__plimoHome = HOME;
  }
})();
