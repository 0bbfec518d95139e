// The demo web application: shows what the desktop shell offers this window and lets a person call
// every bridge method the window may use, all through the kit's client (plimo-client.js). The
// method rows come from __plimoShell.caps, so methods the shell learns later appear here without
// changes; METHODS only adds a description and sample arguments for the ones it knows.
import { connect } from "./plimo-client.js";

(function () {
  // The demo says shell.ready itself, after subscribing, so the call shows in its log.
  const plimo = connect({ autoReady: false });
  const shell = plimo ? plimo.shell : null;
  const origin = location.origin;
  // A 16 x 16 PNG, for clipboard.image.
  const SAMPLE_PNG = "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAGUlEQVR42mPQz3/wnxLMMGrAqAGjBgwXAwDHRH0fLNvQggAAAABJRU5ErkJggg==";

  const METHODS = {
    "shell.ready": { what: "告诉桌面壳：页面已能接收事件（页面启动时已自动调用）", args: {} },
    "secure.get": { what: "从系统凭据库读取一项机密", args: { key: "demo.token" } },
    "secure.set": { what: "把一项机密存进系统凭据库", args: { key: "demo.token", value: "你好，Plimo" } },
    "secure.delete": { what: "删除一项机密", args: { key: "demo.token" } },
    "files.download": {
      what: "下载到“下载”文件夹，进度和结果以事件送达",
      args: { id: "dl-1", url: origin + "/assets/sample.txt", name: "示例.txt" },
    },
    "files.download.cancel": { what: "取消一个下载", args: { id: "dl-1" } },
    "files.save": { what: "把一条缓存另存为（弹出保存对话框）", args: { ns: "demo", key: "sample", name: "示例.txt" } },
    "clipboard.image": { what: "把一张 PNG 图片放到剪贴板", args: { png: SAMPLE_PNG } },
    "window.open": { what: "打开（或调到前面）一个内容窗口", args: { key: "doc.1", route: "#/doc/1", title: "文档 1" } },
    "window.close": { what: "关闭本窗口（主窗口不行）", args: {} },
    "window.reset": { what: "关闭所有内容窗口", args: {} },
    "cache.fetch": {
      what: "把一个资源取进缓存，进度和结果以事件送达",
      args: { ns: "demo", key: "sample", id: "fetch-1", url: origin + "/assets/sample.txt" },
    },
    "cache.fetch.cancel": { what: "取消一次缓存获取", args: { id: "fetch-1" } },
    "cache.list": { what: "列出一个命名空间里的缓存", args: { ns: "demo" } },
    "cache.remove": { what: "删除几条缓存", args: { ns: "demo", keys: ["sample"] } },
    "cache.clear": { what: "清空一个命名空间", args: { ns: "demo" } },
    "cache.usage": { what: "各命名空间占用的空间", args: {} },
    "cache.read": { what: "读出一条缓存（base64）", args: { ns: "demo", key: "sample" } },
    "cache.pin": { what: "在本页面存续期间保留这些缓存", args: { ns: "demo", keys: ["sample"] } },
    "notification.permission": { what: "查询通知权限", args: {} },
    "notification.request": { what: "请求通知权限", args: {} },
    "notification.show": {
      what: "显示一条桌面通知，点击后主窗口收到 notification.open",
      args: { tag: "demo-1", title: "Plimo 演示", body: "这是一条桌面通知", data: { from: "demo" } },
    },
  };

  // Sample media the cache section fetches, by request id: where each lands once cached.
  const CACHED_MEDIA = {
    "demo-image": { key: "sample-image", url: origin + "/assets/sample.png", type: "image/png", element: "cached-image" },
    "demo-video": { key: "sample-video", url: origin + "/assets/sample.webm", type: "video/webm", element: "cached-video" },
  };

  // Every event the shell sends; the log shows them all.
  const EVENTS = [
    "cache.fetch.progress", "cache.fetch.done", "cache.fetch.failed", "files.download.progress",
    "files.download.done", "files.download.failed", "notification.open", "window.sessionChanged",
  ];

  const $ = (id) => document.getElementById(id);
  const logList = $("log");

  function stamp() {
    const d = new Date();
    return d.toTimeString().slice(0, 8) + "." + String(d.getMilliseconds()).padStart(3, "0");
  }

  function log(kind, text) {
    const item = document.createElement("li");
    item.className = kind;
    item.textContent = stamp() + "  " + text;
    logList.prepend(item);
  }

  function show(value) {
    return JSON.stringify(value, null, 1).replace(/\n\s*/g, " ");
  }

  function onEvent(m) {
    log("event", "★ 事件 " + m.type + " " + show(m.data));
    if (m.type === "cache.fetch.done") showCached(m.data);
    if (m.type === "notification.open") $("notify-state").textContent = "最近一次点击：" + show(m.data);
    files.onEvent(m);
  }

  // `then`, when given, gets the reply.
  function call(method, args, then) {
    if (!plimo) return;
    const at = Date.now();
    log("sent", "→ " + method + " " + show(args));
    plimo.send(method, args).then((reply) => {
      const took = " (" + (Date.now() - at) + " ms)";
      if (reply.ok) {
        log("ok", "← " + method + " #" + reply.id + " 成功" + took + " " + show(reply.value));
      } else {
        log("failed", "← " + method + " #" + reply.id + " 失败" + took + " " + show(reply.error));
      }
      if (then) then(reply);
    });
  }

  function describeError(reply) {
    return reply.error.code + " " + reply.error.message;
  }

  // The files section: a download with its progress, Save-As of a cached image, the clipboard.
  const files = (function () {
    let download = null;
    let nextDownload = 1;
    let saveAfterFetch = false;

    function megabytes(n) {
      return (n / 1048576).toFixed(1) + " MiB";
    }

    function startDownload() {
      const id = "demo-dl-" + nextDownload++;
      download = id;
      $("download-progress").removeAttribute("value");
      $("download-state").textContent = "开始下载…";
      $("download-cancel").disabled = false;
      call("files.download", { id, url: $("download-url").value, name: $("download-name").value }, (reply) => {
        if (!reply.ok && download === id) finishDownload("没有开始：" + describeError(reply));
      });
    }

    function finishDownload(text) {
      download = null;
      $("download-cancel").disabled = true;
      $("download-state").textContent = text;
    }

    function saveAs() {
      $("save-state").textContent = "正在把示例图片取进缓存…";
      saveAfterFetch = true;
      call("cache.fetch", { ns: "demo", key: "save-sample", id: "demo-save", url: origin + "/assets/sample.png", type: "image/png" });
    }

    function copyImage() {
      $("clip-state").textContent = "正在复制…";
      fetch("/assets/sample.png", { cache: "no-store" })
        .then((response) => response.arrayBuffer())
        .then((buffer) => {
          let text = "";
          const bytes = new Uint8Array(buffer);
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          call("clipboard.image", { png: btoa(text) }, (reply) => {
            $("clip-state").textContent = reply.ok ? "已复制到剪贴板。" : "没有复制：" + describeError(reply);
          });
        })
        .catch((e) => { $("clip-state").textContent = "读不到图片：" + e.message; });
    }

    function onEvent(m) {
      const data = m.data || {};
      if (data.id === "demo-save" && saveAfterFetch) {
        if (m.type === "cache.fetch.done") {
          saveAfterFetch = false;
          $("save-state").textContent = "请在对话框里选位置…";
          call("files.save", { ns: "demo", key: "save-sample", name: "示例图片.png" }, (reply) => {
            if (!reply.ok) $("save-state").textContent = "没有保存：" + describeError(reply);
            else $("save-state").textContent = reply.value.completed ? "已保存。" : "已取消。";
          });
        } else if (m.type === "cache.fetch.failed") {
          saveAfterFetch = false;
          $("save-state").textContent = "取不到示例图片：" + data.reason;
        }
        return;
      }
      if (data.id !== download) return;
      if (m.type === "files.download.progress") {
        const bar = $("download-progress");
        if (data.total) {
          bar.max = data.total;
          bar.value = data.received;
          $("download-state").textContent = megabytes(data.received) + " / " + megabytes(data.total);
        } else {
          bar.removeAttribute("value");
          $("download-state").textContent = "已收到 " + megabytes(data.received);
        }
      } else if (m.type === "files.download.done") {
        $("download-progress").max = 1;
        $("download-progress").value = 1;
        finishDownload("已保存为“" + data.name + "”。");
      } else if (m.type === "files.download.failed") {
        $("download-progress").value = 0;
        finishDownload(data.reason === "canceled" ? "已取消。" : "失败：" + data.reason);
      }
    }

    function wire() {
      $("download-url").value = origin + "/files/report.bin";
      $("download-cancel").disabled = true;
      $("download").addEventListener("click", startDownload);
      $("download-cancel").addEventListener("click", () => {
        if (download) call("files.download.cancel", { id: download });
      });
      $("save-as").addEventListener("click", saveAs);
      $("clip").addEventListener("click", copyImage);
    }

    return { onEvent, wire };
  })();

  // The secrets section: one key, one value and the three secure methods.
  function wireSecrets() {
    const key = () => $("secret-key").value;
    const report = (describe) => (reply) => {
      $("secret-state").textContent = reply.ok ? describe(reply.value) : "失败：" + describeError(reply);
    };
    $("secret-save").addEventListener("click", () => {
      call("secure.set", { key: key(), value: $("secret-value").value }, report(() => "已保存。"));
    });
    $("secret-read").addEventListener("click", () => {
      call("secure.get", { key: key() }, report((value) => (value === null ? "没有这一项。" : "读到：" + value)));
    });
    $("secret-delete").addEventListener("click", () => {
      call("secure.delete", { key: key() }, report(() => "已删除。"));
    });
  }

  // Each notification gets its own tag (so none replaces another) and says when it was made.
  let nextNotification = 1;
  function showNotification() {
    const n = nextNotification++;
    call("notification.show", {
      tag: "demo-" + n, title: $("notify-title").value, body: $("notify-body").value,
      sound: $("notify-sound").checked, data: { n, at: stamp() },
    }, (reply) => {
      if (!reply.ok) $("notify-state").textContent = "没有显示：" + describeError(reply);
    });
  }

  function showCached(entry) {
    const media = CACHED_MEDIA[entry.id];
    if (!media) return;
    const element = $(media.element);
    element.src = entry.src;
    element.hidden = false;
    $("cache-src").textContent = "src 前缀：" + entry.src.slice(0, entry.src.lastIndexOf("/") + 1);
  }

  function cacheMedia() {
    for (const [id, media] of Object.entries(CACHED_MEDIA)) {
      call("cache.fetch", { ns: "demo", key: media.key, id, url: media.url, type: media.type });
    }
  }

  function readArgs(textarea) {
    try {
      const args = JSON.parse(textarea.value);
      textarea.classList.remove("bad");
      return args;
    } catch (e) {
      log("failed", "参数不是合法的 JSON：" + e.message);
      return undefined;
    }
  }

  function infoRow(name, value) {
    const row = document.createElement("tr");
    const head = document.createElement("th");
    head.textContent = name;
    const cell = document.createElement("td");
    if (value instanceof Node) cell.append(value); else cell.textContent = value;
    row.append(head, cell);
    $("info").append(row);
  }

  function describe() {
    infoRow("页面地址", location.href);
    if (!shell) {
      $("where").textContent = "不在桌面壳里";
      $("outside").hidden = false;
      infoRow("__plimoShell", "无");
      return;
    }
    $("where").textContent = "在 Plimo 桌面壳里运行";
    $("where").classList.add("inside");
    infoRow("协议版本 protocol", String(shell.protocol));
    infoRow("平台 platform", shell.platform);
    infoRow("存储 store", shell.store);
    infoRow("桌面壳版本 version", shell.version);
    infoRow("窗口 window", shell.window.id + "（" + (shell.window.role === "main" ? "主窗口" : "内容窗口") + "）");
    const caps = document.createElement("div");
    caps.className = "caps";
    for (const name of shell.caps) {
      const code = document.createElement("code");
      code.textContent = name;
      caps.append(code);
    }
    infoRow("可用方法 caps（" + shell.caps.length + "）", caps);
  }

  function showRoute() {
    const content = shell && shell.window.role === "content";
    $("route").hidden = !(content || location.hash);
    $("route").textContent = (content ? "内容窗口 · 路由 " : "路由 ") + (location.hash || "#/");
  }

  function methodCard(name) {
    const known = METHODS[name];
    const card = document.createElement("div");
    card.className = "method";
    const head = document.createElement("div");
    head.className = "head";
    const title = document.createElement("span");
    title.className = "name";
    title.textContent = name;
    const button = document.createElement("button");
    button.textContent = "调用";
    head.append(title, button);
    const what = document.createElement("div");
    what.className = "what";
    what.textContent = known ? known.what : "（演示里没有这个方法的说明）";
    const args = document.createElement("textarea");
    args.rows = 2;
    args.spellcheck = false;
    args.value = JSON.stringify(known ? known.args : {});
    args.setAttribute("aria-label", name + " 的参数");
    button.addEventListener("click", () => {
      const value = readArgs(args);
      if (value !== undefined) call(name, value);
    });
    card.append(head, what, args);
    return card;
  }

  function buildMethods() {
    const names = ["shell.ready"].concat(shell ? Array.from(shell.caps) : Object.keys(METHODS).slice(1));
    for (const name of names) $("methods").append(methodCard(name));
    for (const button of document.querySelectorAll("button[data-needs], .method button")) {
      const needs = button.dataset.needs;
      const allowed = shell && (!needs || needs === "*" || shell.caps.includes(needs));
      button.disabled = !allowed;
      if (shell && !allowed) button.title = "这个窗口不能调用 " + needs;
    }
  }

  function wireButtons() {
    $("open").addEventListener("click", () => {
      call("window.open", { key: $("open-key").value, route: $("open-route").value, title: $("open-title").value });
    });
    $("close").addEventListener("click", () => call("window.close", {}));
    $("reset").addEventListener("click", () => call("window.reset", {}));
    $("free-call").addEventListener("click", () => {
      const value = readArgs($("free-args"));
      if (value !== undefined) call($("free-method").value, value);
    });
    $("clear").addEventListener("click", () => { logList.textContent = ""; });
    $("cache-media").addEventListener("click", cacheMedia);
    $("notify").addEventListener("click", showNotification);
    files.wire();
    wireSecrets();
  }

  describe();
  showRoute();
  buildMethods();
  wireButtons();
  window.addEventListener("hashchange", showRoute);
  // The client took over whatever the shell delivered before this script ran; events are held
  // back until shell.ready.
  if (plimo) {
    for (const type of EVENTS) plimo.on(type, (data, event) => onEvent(event));
    call("shell.ready", {});
  }
})();
