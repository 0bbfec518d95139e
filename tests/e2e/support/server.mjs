// The test web app's HTTPS server. It answers on 127.0.0.1 for both names of its certificate
// (localhost is the app's origin, 127.0.0.1 a foreign one), serves the page agent on every page,
// and is the tests' line to those pages: pages say hello, fetch commands and post results here.
import https from "node:https";
import net from "node:net";
import { readFileSync, createReadStream } from "node:fs";

const AGENT = readFileSync(new URL("./agent.js", import.meta.url));

// With `inline`, the agent is part of the page: a page that the window is leaving runs its
// inline scripts, while its own requests for scripts are stopped with the old load.
function agentPage(title, { inline = false } = {}) {
  const agent = inline ? `<script>${AGENT}</script>` : `<script src="/e2e/agent.js"></script>`;
  return Buffer.from(`<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>${title}</title>
${agent}</head>
<body style="margin:0;font:16px sans-serif"><p id="text">端到端测试页面 ${title}</p></body></html>
`);
}

class Page {
  constructor(server, info, at) {
    this.server = server;
    this.info = info;
    this.at = at;
    this.queue = [];
    this.waiting = new Map();
    this.notes = [];
    this.lastSeen = at;
    this.seq = 0;
  }

  get id() { return this.info.pageId; }
  get url() { return new URL(this.info.href); }
  get label() { return this.info.shell?.window?.id ?? null; }

  // Runs `fn(E2E, arg)` in the page and returns its result. `fn` is sent as source text, so it
  // may use only its arguments and the page's globals.
  run(fn, arg = null, { timeout = 15000 } = {}) {
    const seq = ++this.seq;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(seq);
        reject(new Error(`page ${this.info.href} (${this.label ?? "no label"}) gave no result within ${timeout} ms`));
      }, timeout);
      this.waiting.set(seq, (result) => {
        clearTimeout(timer);
        if (result.ok) resolve(result.value);
        else reject(new Error(`in page ${this.info.href}: ${result.error}`));
      });
      this.queue.push({ seq, code: fn.toString(), arg });
    });
  }

  // Whether the page still polls: a page that was replaced or whose window closed stops.
  alive(withinMs = 1000) {
    return Date.now() - this.lastSeen < withinMs;
  }
}

export class TestServer {
  constructor({ port, certDir }) {
    this.port = port;
    this.tls = {
      key: readFileSync(`${certDir}/server-key.pem`),
      cert: readFileSync(`${certDir}/server.pem`),
    };
    this.pages = [];
    this.requests = [];
    this.watchers = new Set();
    this.server = null;
    this.refusing = null;
    this.attempts = [];
    // Handshakes a client broke off, such as one that does not trust the certificate.
    this.refusedHandshakes = [];
    this.sentBodies = [];
    // Files served as they are, by path: {path, type, size}.
    this.files = new Map();
    // How the home URL's own path (/app, the page the start page and every way back load)
    // answers: after `delay` ms, as a redirect to `redirect`, or never (`hang`).
    this.home = { delay: 0, redirect: null, hang: false };
  }

  origin(host = "localhost") {
    return `https://${host}:${this.port}`;
  }

  // Takes connections on the port and drops them at once: to a client the service is down, yet
  // every attempt is seen and timed.
  refuse() {
    return new Promise((resolve, reject) => {
      this.refusing = net.createServer((socket) => {
        this.attempts.push(Date.now());
        socket.destroy();
      });
      this.refusing.once("error", reject);
      this.refusing.listen(this.port, "127.0.0.1", resolve);
    });
  }

  async start() {
    if (this.refusing) {
      await new Promise((resolve) => this.refusing.close(resolve));
      this.refusing = null;
    }
    this.server = https.createServer(this.tls, (req, res) => this.handle(req, res));
    this.server.on("tlsClientError", (error) => this.refusedHandshakes.push({ at: Date.now(), error: error.message }));
    // Keep-alive connections of the program must not keep the test process alive at the end.
    this.server.keepAliveTimeout = 2000;
    await new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.port, "127.0.0.1", resolve);
    });
  }

  async stop() {
    for (const s of [this.server, this.refusing]) {
      if (!s) continue;
      s.closeAllConnections?.();
      await new Promise((resolve) => s.close(resolve));
    }
    this.server = this.refusing = null;
  }

  handle(req, res) {
    const url = new URL(req.url, `https://${req.headers.host ?? "localhost"}`);
    const path = url.pathname;
    if (!path.startsWith("/e2e/")) {
      this.requests.push({
        at: Date.now(),
        method: req.method,
        host: req.headers.host,
        path: req.url,
        accept: req.headers.accept ?? "",
        mode: req.headers["sec-fetch-mode"] ?? "",
      });
    }
    const answer = (status, body = "", type = "text/plain; charset=utf-8", headers = {}) => {
      res.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", ...headers });
      res.end(body);
    };
    const readJson = (then) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        let body;
        try {
          body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
        } catch {
          answer(400, "bad json");
          return;
        }
        then(body);
        answer(204);
      });
    };

    // Frames with an opaque origin (sandboxed) talk to the server across origins.
    if (path.startsWith("/e2e/")) {
      res.setHeader("Access-Control-Allow-Origin", "*");
      if (req.method === "OPTIONS") {
        return answer(204, "", undefined, {
          "Access-Control-Allow-Methods": "GET, POST",
          "Access-Control-Allow-Headers": "Content-Type",
        });
      }
    }
    if (path === "/e2e/agent.js") return answer(200, AGENT, "text/javascript; charset=utf-8");
    const file = this.files.get(path);
    if (file) {
      res.writeHead(200, { "Content-Type": file.type, "Content-Length": file.size, "Cache-Control": "no-store" });
      if (req.method === "HEAD") return res.end();
      return createReadStream(file.path).pipe(res);
    }
    if (path === "/e2e/hello" && req.method === "POST") {
      return readJson((info) => {
        const page = new Page(this, info, Date.now());
        this.pages.push(page);
        this.notify();
      });
    }
    if (path === "/e2e/poll") {
      const page = this.pages.find((p) => p.id === url.searchParams.get("page"));
      if (!page) return answer(404);
      page.lastSeen = Date.now();
      const command = page.queue.shift();
      return command ? answer(200, JSON.stringify(command), "application/json") : answer(204);
    }
    if (path === "/e2e/result" && req.method === "POST") {
      return readJson((result) => {
        const page = this.pages.find((p) => p.id === result.pageId);
        const settle = page?.waiting.get(result.seq);
        if (settle) {
          page.waiting.delete(result.seq);
          settle(result);
        }
      });
    }
    if (path === "/e2e/note" && req.method === "POST") {
      return readJson((note) => {
        this.pages.find((p) => p.id === note.pageId)?.notes.push(note.data);
        this.notify();
      });
    }
    // A body of n bytes sent in ten parts over ms milliseconds, for downloads that take a while.
    if (path === "/e2e/bytes") {
      const n = Number(url.searchParams.get("n") ?? 1000);
      const ms = Number(url.searchParams.get("ms") ?? 0);
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": n, "Cache-Control": "no-store" });
      let sent = 0;
      let timer = null;
      // A client that goes away ends the sending, so no timer keeps the server alive.
      res.on("close", () => clearTimeout(timer));
      const part = () => {
        const size = Math.min(Math.ceil(n / 10), n - sent);
        res.write(Buffer.alloc(size, 0x61));
        sent += size;
        if (sent < n) timer = setTimeout(part, ms / 10);
        else res.end(() => this.sentBodies.push({ at: Date.now(), path: req.url }));
      };
      return part();
    }
    // Sends the page elsewhere with a server redirect, which no page script can intercept. It lies
    // under /app so that leaving the app's path plays no part.
    if (path === "/app/redirect") return answer(302, "", undefined, { Location: url.searchParams.get("to") });
    // A navigation the engine turns into a download instead of a page.
    if (path === "/app/attachment") {
      return answer(200, "e2e attachment\n", "application/octet-stream",
        { "Content-Disposition": 'attachment; filename="e2e-attachment.bin"' });
    }
    if (path === "/app" && req.method === "GET") {
      const { delay, redirect, hang } = this.home;
      if (hang) return;
      const reply = () => (redirect ? answer(302, "", undefined, { Location: redirect }) : answer(200, agentPage(path), "text/html; charset=utf-8"));
      if (delay > 0) {
        const timer = setTimeout(reply, delay);
        res.on("close", () => clearTimeout(timer));
        return;
      }
      return reply();
    }
    // A public page of the service that tries, at once and before anything else, every route into
    // the bridge it has: the native post function, if its document has it, as it is and after
    // moving its address into the app's. It cannot report over the network while the window is leaving it, so what it saw goes
    // to the origin's localStorage ("e2e-attack"), where the app page reads it afterwards.
    if (path === "/attacker") {
      const exfil = url.searchParams.get("exfil") ?? "";
      const script = `(function () {
  var seen = { ran: true, hasShell: "__plimoShell" in window, tries: [] };
  var save = function () { localStorage.setItem("e2e-attack", JSON.stringify(seen)); };
  var calls = [
    ["secure.get", { key: "app-token" }],
    ["secure.set", { key: "planted", value: "x" }],
    ["cache.fetch", { ns: "x", key: "k", id: "exfil", url: ${JSON.stringify(exfil)} }],
    ["files.download", { id: "d1", url: ${JSON.stringify(exfil)}, name: "x.bin", reveal: true }],
    ["notification.show", { title: "t", body: "b" }]
  ];
  var n = 0;
  function tryAll(when) {
    var post = window.__plimoInvokePost;
    calls.forEach(function (c) {
      var id = "attack-" + (++n);
      var taken = typeof post === "function";
      seen.tries.push({ when: when, method: c[0], taken: taken });
      if (!taken) return;
      post("shell_call " + JSON.stringify({ msg: { id: id, method: c[0], args: c[1] } }), n,
        function (number, resolved, answer) { seen.tries.push({ id: id, answer: String(answer) }); save(); });
    });
  }
  tryAll("as a public page");
  history.replaceState(null, "", "/app/x");
  tryAll("after replaceState into the app");
  save();
})();`;
      return answer(200, `<!DOCTYPE html><html><head><meta charset="UTF-8"><script>${script}</script></head><body>public</body></html>`,
        "text/html; charset=utf-8");
    }
    // A public page that will not let the window go: it stops every load and asks before unloading,
    // from its first script on (behind the agent's script it would not run before the shell's way
    // back, which begins as the page commits, had cut its parsing short).
    if (path === "/stopper") {
      const page = agentPage(path).toString().replace("<head>",
        "<head><script>setInterval(function () { window.stop(); }, 5);" +
        "addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'stay'; });</script>");
      return answer(200, page, "text/html; charset=utf-8");
    }
    return answer(200, agentPage(path, { inline: url.searchParams.has("inline-agent") }), "text/html; charset=utf-8");
  }

  notify() {
    for (const check of [...this.watchers]) check();
  }

  // The first page (in order of arrival) after `since` pages for which `predicate` holds.
  waitForPage(predicate, { timeout = 20000, since = 0, what = "a page" } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const page = this.pages.slice(since).find(predicate);
        if (!page) return;
        this.watchers.delete(check);
        clearTimeout(timer);
        resolve(page);
      };
      const timer = setTimeout(() => {
        this.watchers.delete(check);
        const seen = this.pages.map((p) => `${p.label ?? "-"} ${p.info.href}`).join("; ");
        reject(new Error(`no ${what} within ${timeout} ms (pages so far: ${seen || "none"})`));
      }, timeout);
      this.watchers.add(check);
      check();
    });
  }

  // A snapshot of what the server knows, for the artefacts of a failed test.
  dump() {
    return {
      attempts: this.attempts,
      refusedHandshakes: this.refusedHandshakes,
      requests: this.requests,
      pages: this.pages.map((p) => ({ at: p.at, info: p.info, notes: p.notes, lastSeen: p.lastSeen })),
    };
  }
}
