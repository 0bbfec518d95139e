// The bench web app: an HTTPS server on the bench build's home URL. Its app page fills the window
// with one colour (so that its first paint can be seen on screen) and, when the plan says so,
// takes measurement commands from here; /floor is the floor program's page. Pages fetch their
// next command with a request this server holds until the runner has one, so no page sends
// anything while another is being measured, and the measured page has no fetch in flight.
import https from "node:https";
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";

const here = new URL(".", import.meta.url);
const SCRIPTS = {
  "/bench/driver.js": readFileSync(new URL("driver.js", here)),
  "/bench/page.js": readFileSync(new URL("shell_page.js", here)),
  "/bench/floor.js": readFileSync(new URL("floor_page.js", here)),
};

// The app page's background; the start page's is #F5F6F7.
export const APP_COLOUR = "2B6CB0";

function page(title, colour, scripts) {
  return Buffer.from(`<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>${title}</title>
<style>html,body{margin:0;height:100%;background:#${colour}}</style>
${scripts.map((s) => `<script src="${s}"></script>`).join("")}
</head><body></body></html>
`);
}
const APP_PAGE = page("bench", APP_COLOUR, ["/bench/driver.js", "/bench/page.js"]);
const FLOOR_PAGE = page("bridge floor", "FFFFFF", ["/bench/driver.js", "/bench/floor.js"]);

// A page that said hello: the runner's handle to send it commands.
class BenchPage {
  constructor(info) {
    this.info = info;
    this.queue = [];
    this.poll = null;
    this.waiting = new Map();
    this.serial = 0;
  }

  get id() { return this.info.pageId; }

  // Runs `command` in the page; resolves with what the page's run function returned.
  run(command, { timeout = 600000 } = {}) {
    const tag = `${this.id}#${++this.serial}`;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(tag);
        reject(new Error(`${this.info.kind} page gave no result for ${JSON.stringify(command)} within ${timeout} ms`));
      }, timeout);
      this.waiting.set(tag, (result) => {
        clearTimeout(timer);
        if (result.ok) resolve({ tag, value: result.value });
        else reject(new Error(`${this.info.kind} page failed: ${result.error}`));
      });
      this.queue.push({ ...command, tag });
      this.deliver();
    });
  }

  stop() {
    this.queue.push({ op: "stop" });
    this.deliver();
  }

  deliver() {
    if (!this.poll || this.queue.length === 0) return;
    const { answer, timer } = this.poll;
    this.poll = null;
    clearTimeout(timer);
    answer(200, JSON.stringify(this.queue.shift()), "application/json");
  }
}

export class BenchServer {
  // With `holdProbe`, the start page's probes of the home URL (fetches, not navigations) get no
  // answer until release(): the start page stays up, however fast the server is.
  constructor({ port, certDir, plan, holdProbe = false }) {
    this.port = port;
    this.plan = plan;
    this.held = holdProbe ? [] : null;
    this.tls = {
      key: readFileSync(`${certDir}/server-key.pem`),
      cert: readFileSync(`${certDir}/server.pem`),
    };
    // performance.now() of each request for an app page, with how the engine fetched it.
    this.appRequests = [];
    this.loaded = [];
    this.pages = [];
    this.watchers = new Set();
  }

  async start() {
    this.server = https.createServer(this.tls, (req, res) => this.handle(req, res));
    this.server.keepAliveTimeout = 2000;
    await new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.port, "127.0.0.1", resolve);
    });
  }

  release() {
    const held = this.held ?? [];
    this.held = null;
    for (const send of held) send();
  }

  async stop() {
    this.release();
    for (const p of this.pages) if (p.poll) p.stop();
    if (!this.server) return;
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
    this.server = null;
  }

  handle(req, res) {
    const url = new URL(req.url, "https://localhost");
    const path = url.pathname;
    const answer = (status, body = "", type = "text/plain; charset=utf-8") => {
      res.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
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
          return answer(400, "bad json");
        }
        answer(204);
        then(body);
        for (const check of [...this.watchers]) check();
      });
    };

    if (path === "/app" || path.startsWith("/app/")) {
      const mode = req.headers["sec-fetch-mode"] ?? "";
      this.appRequests.push({ at: performance.now(), mode });
      if (this.held && mode !== "navigate") {
        this.held.push(() => answer(200, APP_PAGE, "text/html; charset=utf-8"));
        return;
      }
      return answer(200, APP_PAGE, "text/html; charset=utf-8");
    }
    if (path === "/floor") return answer(200, FLOOR_PAGE, "text/html; charset=utf-8");
    if (SCRIPTS[path]) return answer(200, SCRIPTS[path], "text/javascript; charset=utf-8");
    if (path === "/bench/plan") return answer(200, JSON.stringify(this.plan), "application/json");
    // A body of the size asked for, for the cache reads.
    if (path === "/bench/body") {
      return answer(200, Buffer.alloc(Number(url.searchParams.get("bytes")) || 0, 0x61), "application/octet-stream");
    }
    if (path === "/bench/loaded" && req.method === "POST") {
      return readJson((body) => this.loaded.push({ at: performance.now(), body }));
    }
    if (path === "/bench/hello" && req.method === "POST") {
      return readJson((info) => this.pages.push(new BenchPage(info)));
    }
    if (path === "/bench/next") {
      const page = this.pages.find((p) => p.id === url.searchParams.get("page"));
      if (!page) return answer(404);
      // A poll left alone for long is answered empty and made again, so that no layer in between
      // gives up on it.
      const timer = setTimeout(() => {
        if (page.poll?.timer === timer) page.poll = null;
        answer(204);
      }, 20000);
      page.poll = { answer, timer };
      page.deliver();
      return;
    }
    if (path === "/bench/result" && req.method === "POST") {
      return readJson((body) => {
        const page = this.pages.find((p) => p.id === body.pageId);
        const settle = page?.waiting.get(body.tag);
        if (!settle) return;
        page.waiting.delete(body.tag);
        settle(body.result);
      });
    }
    answer(404, "not found");
  }

  // Resolves with the first value of probe() that is not undefined, checked on every post.
  until(probe, timeout, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const value = probe();
        if (value === undefined) return;
        this.watchers.delete(check);
        clearTimeout(timer);
        resolve(value);
      };
      const timer = setTimeout(() => {
        this.watchers.delete(check);
        reject(new Error(`no ${what} within ${timeout} ms (app requests: ${this.appRequests.length})`));
      }, timeout);
      this.watchers.add(check);
      check();
    });
  }

  // The page that says hello after the first `since` pages.
  nextPage(since, timeout = 60000) {
    return this.until(() => this.pages[since], timeout, "bench page");
  }
}
