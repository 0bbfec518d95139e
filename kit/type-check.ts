// Compiled with `tsc --strict` and never run: what the declarations must accept, and (each line
// after @ts-expect-error) what they must refuse. tsc fails when a refused line is accepted.
import { BridgeError, connect } from "./plimo-client.js";
import type { BridgeEvent, BridgeReply, Capability, MainOnlyMethod, PlimoShell } from "./plimo-bridge.js";

export async function uses(): Promise<void> {
  const plimo = connect();
  if (plimo === null) return;

  const secret: string | null = await plimo.call("secure.get", { key: "token" });
  await plimo.call("secure.set", { key: "token", value: secret ?? "" });
  await plimo.call("shell.ready");
  await plimo.call("cache.usage");
  const opened: { id: string } = await plimo.call("window.open", { key: "doc", route: "#/doc/1" });
  const listed = await plimo.call("cache.list", { ns: "img" });
  const first: string | undefined = listed.entries[0]?.src;
  const saved = await plimo.call("files.save", { ns: "img", key: "a" });
  const done: boolean = saved.completed;
  const state: "granted" | "denied" = await plimo.call("notification.permission");
  await plimo.call("notification.show", { tag: "t", title: "", data: { any: ["json"] } });
  await plimo.call("cache.fetch", { ns: "img", key: "a", id: "f1", url: "https://x/a.png", headers: { "X-A": "1" } });

  const reply: BridgeReply<"cache.read"> = await plimo.send("cache.read", { ns: "img", key: "a", offset: 0 });
  if (reply.ok) {
    const base64: string = reply.value.data;
  } else if (reply.error.code === "FAILED") {
    const why: string = reply.error.message;
  }

  try {
    await plimo.call("notification.show", { tag: "t", title: "x" });
  } catch (e) {
    if (e instanceof BridgeError) {
      const code: "BAD_INPUT" | "UNSUPPORTED" | "FAILED" | "DENIED" = e.code;
    }
  }

  const stop = plimo.on("cache.fetch.done", (entry) => {
    const src: string = entry.src;
    const cached: boolean = entry.cached;
  });
  stop();
  plimo.on("files.download.failed", (data, event: BridgeEvent<"files.download.failed">) => {
    const reason: "canceled" | "network" | "expired" | "failed" | "disk" = data.reason;
  });
  plimo.on("notification.open", ({ data }) => data);

  const mainOnly: MainOnlyMethod[] = ["files.download", "files.download.cancel", "notification.permission",
    "notification.request", "notification.show"];
  const caps: readonly Capability[] = plimo.shell.caps;
  const shell: PlimoShell | undefined = window.__plimoShell;
  const home: string | undefined = window.__plimoHome;

  // @ts-expect-error an unknown method
  await plimo.call("secure.list", {});
  // @ts-expect-error a required argument missing
  await plimo.call("secure.get", {});
  // @ts-expect-error arguments required
  await plimo.call("cache.read");
  // @ts-expect-error an argument of the wrong type
  await plimo.call("window.open", { key: "doc", route: "#/", width: "wide" });
  // @ts-expect-error an argument the method does not take
  await plimo.call("cache.usage", { ns: "img" });
  // @ts-expect-error a reply read as the wrong type
  const wrong: number = await plimo.call("secure.get", { key: "token" });
  // @ts-expect-error an unknown event
  plimo.on("cache.fetch.started", () => {});
  // @ts-expect-error a payload member that does not exist
  plimo.on("files.download.done", (data) => data.path);
  // @ts-expect-error shell.ready is not a capability
  const notCap: Capability = "shell.ready";
  // @ts-expect-error secure.get may be called from content windows
  const notMainOnly: MainOnlyMethod = "secure.get";
  // @ts-expect-error the shell object is read-only
  plimo.shell.version = "9";
}
