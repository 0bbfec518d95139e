// The page's side of the bridge benchmarks, shared by the floor program and the shell's bench page
// so that both are driven by the same loops. `call(i)` starts one round trip and returns a promise
// settled by its answer. performance.now() moves in 1 ms steps in this WebKit: the loops keep only
// totals and means over batches of calls; single calls are timed on the native side.
(function () {
  "use strict";
  var now = performance.now.bind(performance);

  // Per-call means (microseconds) of consecutive batches of `size` calls, from the completion
  // stamps of a sequential run. A batch of 25 calls at a few hundred microseconds spans some
  // 10 ms, so the 1 ms steps move one mean by a few percent and cancel out in the median.
  function batchMeans(stamps, size) {
    var out = [];
    for (var i = 0; i + size < stamps.length; i += size) out.push((stamps[i + size] - stamps[i]) * 1000 / size);
    return out;
  }

  function median(values) {
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    var n = sorted.length;
    if (n === 0) return NaN;
    return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

  function quantile(values, q) {
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  }

  // One call after another, each started when the previous one answered.
  async function sequential(call, n, batch) {
    var stamps = new Array(n + 1);
    stamps[0] = now();
    for (var i = 0; i < n; i++) {
      await call(i);
      stamps[i + 1] = now();
    }
    var means = batchMeans(stamps, batch || 25);
    return {
      calls: n,
      ms: stamps[n] - stamps[0],
      meanUs: (stamps[n] - stamps[0]) * 1000 / n,
      batch: batch || 25,
      batchMedianUs: median(means),
      batchP99Us: quantile(means, 0.99),
    };
  }

  // `depth` calls in flight: a new one starts whenever one answers, until `total` have answered.
  function inflight(call, total, depth) {
    return new Promise(function (resolve, reject) {
      var started = 0;
      var done = 0;
      var t0 = now();
      function next() {
        var i = started++;
        call(i).then(function () {
          done++;
          if (done === total) {
            var ms = now() - t0;
            resolve({ calls: total, depth: depth, ms: ms, perSecond: total * 1000 / ms });
          } else if (started < total) {
            next();
          }
        }, reject);
      }
      for (var k = 0; k < depth && k < total; k++) next();
    });
  }

  // A Base64-like text of `bytes` characters, made once per size: every large call of a size
  // carries the same text, so that building it is not part of the time.
  var payloads = new Map();
  function payload(bytes) {
    if (!payloads.has(bytes)) {
      var unit = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      var text = unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);
      // Flattened now rather than at the first call.
      text.charCodeAt(bytes - 1);
      payloads.set(bytes, text);
    }
    return payloads.get(bytes);
  }

  function post(path, body) {
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      cache: "no-store",
    });
  }

  // Takes commands from the bench server one at a time and posts each result back. The server
  // holds a command fetch until the runner has one for this page, so a page that is not being
  // measured sends nothing at all, and the one that is has no fetch of its own in flight.
  async function serve(kind, run) {
    var pageId = kind + "-" + Date.now().toString(36) + "-" + Math.random().toString(36).slice(2, 8);
    await post("/bench/hello", { pageId: pageId, kind: kind, href: location.href });
    for (;;) {
      var response = await fetch("/bench/next?page=" + encodeURIComponent(pageId), { cache: "no-store" });
      if (response.status === 204) continue;
      var command = await response.json();
      if (command.op === "stop") return;
      var result;
      try {
        result = { ok: true, value: await run(command) };
      } catch (e) {
        result = { ok: false, error: String(e && e.stack ? e.stack : e) };
      }
      await post("/bench/result", { pageId: pageId, tag: command.tag, result: result });
    }
  }

  window.__benchDriver = {
    sequential: sequential,
    inflight: inflight,
    median: median,
    quantile: quantile,
    payload: payload,
    post: post,
    serve: serve,
  };
})();
