// WebDriver sessions on the real program, as a web app's own end-to-end tests run them:
// WebKitWebDriver starts the automation build and a stock WebDriver client drives it. The shell's
// rules hold under automation, and the build without automation never lets a session start.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { realpathSync, readlinkSync } from "node:fs";

import { useHarness, until, descendants, hex, config } from "./support/harness.mjs";

const require = createRequire(new URL("./webdriver-client/package.json", import.meta.url));
let webdriver;
try {
  webdriver = require("selenium-webdriver");
} catch {
  throw new Error("the WebDriver client is not installed: npm ci --prefix tests/e2e/webdriver-client");
}
const { Builder, By } = webdriver;

const automationProgram = process.env.PLIMO_E2E_AUTOMATION_PROGRAM;
if (!automationProgram) throw new Error("PLIMO_E2E_AUTOMATION_PROGRAM is not set: build plimo-desktop-automation and run through ctest");

const h = useHarness("webdriver", { before, after }, async (harness) => { await harness.server.start(); });

// A port nobody listens on now, for the driver.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts WebKitWebDriver in the run's session, so the program it starts gets the run's display,
// bus and folders, and resolves its address once it answers.
async function startDriver() {
  const port = await freePort();
  h.launch("WebKitWebDriver", [`--port=${port}`]);
  const url = `http://127.0.0.1:${port}`;
  await until(async () => {
    try {
      return (await fetch(`${url}/status`)).ok;
    } catch {
      return false;
    }
  }, { timeout: 20000, what: "WebKitWebDriver to answer" });
  return url;
}

function session(driverUrl, binary) {
  return new Builder().usingServer(driverUrl).withCapabilities({
    browserName: "Plimo",
    "webkitgtk:browserOptions": { binary, args: [] },
  }).build();
}

// The processes of `binary` among the run's, the one the driver started.
function running(binary) {
  const exe = realpathSync(binary);
  return descendants(h.program.pid).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === exe;
    } catch {
      return false;
    }
  });
}

// Installs a receiver that keeps every message of the bridge in the page and resolves the reply to
// `method` posted through __plimoShell, the way a web app's test would call it.
const CALL = `
  const [id, method, args, done] = arguments;
  const page = window;
  if (!page.__wdMessages) {
    page.__wdMessages = [];
    page.__plimoNative = { receive: (m) => { page.__wdMessages.push(m); page.dispatchEvent(new Event("wd-message")); } };
  }
  const find = () => page.__wdMessages.find((m) => m.kind === "reply" && m.id === id);
  const check = () => { const m = find(); if (m) { page.removeEventListener("wd-message", check); done(m); } };
  page.addEventListener("wd-message", check);
  if (method) page.__plimoShell.post({ id, method, args });
  check();`;

const call = (driver, id, method, args) => driver.executeAsyncScript(CALL, id, method, args);
const replyTo = (driver, id) => driver.executeAsyncScript(CALL, id, null, null);

h.scenario("a WebDriver session drives the shell: bridge calls, a click that opens a content window, the policy, the end", async (t) => {
  const driverUrl = await startDriver();
  const driver = await session(driverUrl, automationProgram);
  let quit = false;
  try {
    const capabilities = await driver.getCapabilities();
    assert.equal(capabilities.get("browserName"), "Plimo", "the session names the product");

    const mainPage = await h.mainPage({ timeout: 30000 });
    await driver.wait(async () => (await driver.getCurrentUrl()) === h.home, 20000, "the session shows the home URL");
    const handles = await driver.getAllWindowHandles();
    assert.equal(handles.length, 1, "the session starts with the main window alone");
    const mainHandle = await driver.getWindowHandle();
    assert.deepEqual(await driver.executeScript("return window.__plimoShell.window"), { id: "main", role: "main" },
      "the session's window is the shell's main window with its bridge");

    await driver.manage().setTimeouts({ script: 20000 });
    assert.equal((await call(driver, "wd-ready", "shell.ready", {})).ok, true, "shell.ready answered");
    const set = await call(driver, "wd-set", "secure.set", { key: "wd-token", value: "秘密-1" });
    assert.equal(set.ok, true, `secure.set: ${JSON.stringify(set)}`);
    const got = await call(driver, "wd-get", "secure.get", { key: "wd-token" });
    assert.equal(got.value, "秘密-1", "the secret came back from the keyring");

    // A button of the page, clicked through WebDriver, asks the bridge for a content window.
    await driver.executeScript(`
      const button = document.createElement("button");
      button.id = "open-doc";
      button.textContent = "打开文档";
      button.style.cssText = "position:fixed;left:40px;top:80px;width:200px;height:60px";
      button.onclick = () => window.__plimoShell.post({ id: "wd-open", method: "window.open",
        args: { key: "wd.1", route: "#/wd/1", title: "wd-doc" } });
      document.body.append(button);`);
    await driver.findElement(By.id("open-doc")).click();
    const label = `content-${hex("wd.1")}`;
    assert.deepEqual((await replyTo(driver, "wd-open")).value, { id: label }, "the click opened a content window");

    const content = await driver.wait(async () => {
      const all = await driver.getAllWindowHandles();
      return all.length === 2 ? all.find((x) => x !== mainHandle) : null;
    }, 20000, "the content window among the session's windows");
    await driver.switchTo().window(content);
    await driver.wait(async () => (await driver.getCurrentUrl()) === `${h.home}#/wd/1`, 20000, "the content window at its route");
    assert.deepEqual(await driver.executeScript("return window.__plimoShell.window"), { id: label, role: "content" });
    assert.equal(await driver.getTitle(), "/app", "the content window shows the app's page");
    const inContent = await call(driver, "wd-c", "secure.get", { key: "wd-token" });
    assert.equal(inContent.value, "秘密-1", "the content window has the bridge too");

    // The navigation policy: the driver's own navigation to another site is blocked as the page's
    // would be. The refused load stays pending in the engine, so the driver reports it only when its
    // page load timeout runs out (300 s unless set); whatever that limit, it never completes.
    await driver.switchTo().window(mainHandle);
    const blocked = () => h.diagTexts().filter((l) => l === "shell: 挡下导航 https").length;
    const blockedBefore = blocked();
    const foreign = `${h.foreignOrigin}/elsewhere?from=webdriver`;
    await driver.manage().setTimeouts({ pageLoad: 3000 });
    await assert.rejects(driver.get(foreign), { name: "TimeoutError" }, "the driver's navigation to another site never completes");
    await driver.manage().setTimeouts({ pageLoad: 300000 });
    await until(() => blocked() > blockedBefore, { timeout: 20000, what: "the navigation blocked in the diagnostics" });
    // A link of the page to another site, clicked through WebDriver, goes to the browser.
    const external = `${h.foreignOrigin}/elsewhere?from=webdriver-link`;
    await driver.executeScript(`
      const link = document.createElement("a");
      link.id = "external";
      link.href = arguments[0];
      link.target = "_blank";
      link.textContent = "外部链接";
      link.style.cssText = "position:fixed;left:40px;top:180px;width:200px;height:40px;display:block";
      document.body.append(link);`, external);
    await driver.findElement(By.id("external")).click();
    await until(() => h.opened().includes(external), { timeout: 20000, what: "the link's address handed to xdg-open" });
    assert.equal(await driver.getCurrentUrl(), h.home, "the main window stayed in the app");
    assert.equal(h.server.pages.filter((p) => p.info.href.startsWith(h.foreignOrigin)).length, 0, "no foreign page loaded");

    // A window the page did not open is not given to the driver.
    await assert.rejects(driver.switchTo().newWindow("window"), "WebDriver cannot open a window of its own");
    assert.ok(mainPage.alive(), "the main window's page still runs");

    // A page dialog belongs to the engine, which hands it to the driver rather than the screen.
    await driver.executeScript("setTimeout(() => { window.__wdConfirmed = confirm('继续吗？'); }, 0)");
    const dialog = await driver.wait(webdriver.until.alertIsPresent(), 20000, "the page's confirm() offered to the driver");
    assert.equal(await dialog.getText(), "继续吗？");
    await dialog.accept();
    assert.equal(await driver.executeScript("return window.__wdConfirmed"), true, "the page got the driver's answer");

    assert.ok(running(automationProgram).length === 1, "the program runs once");
    await driver.quit();
    quit = true;
    await until(() => running(automationProgram).length === 0, { timeout: 20000, what: "the program gone with the session" });
    assert.ok(h.diagTexts().some((l) => l.startsWith("shell: 自动化会话开始 ")), "the session is in the diagnostics");
  } finally {
    if (!quit) await driver.quit().catch(() => {});
    await h.stopProgram();
  }
});

// The build without automation: the program the driver starts never offers it a session (it
// connects, and the driver finds no automation there and kills it), where the automation build,
// asked with the same capabilities, has one.
h.scenario("the build without automation refuses every session", async (t) => {
  if (process.env.PLIMO_E2E_PROGRAM_AUTOMATION === "1") {
    t.skip("this e2e build's own program was configured with PLIMO_AUTOMATION");
    return;
  }
  const driverUrl = await startDriver();
  try {
    const sessions = () => h.diagTexts().filter((l) => l.startsWith("shell: 自动化会话开始")).length;
    const sessionsBefore = sessions();
    await assert.rejects(session(driverUrl, config.program), { name: "SessionNotCreatedError" }, "no session on the production build");
    await until(() => running(config.program).length === 0, { timeout: 20000, what: "no production program left running" });
    assert.equal(sessions(), sessionsBefore, "no automation session started");
  } finally {
    await h.stopProgram();
  }
});
