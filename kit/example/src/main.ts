// The smallest web app over the kit: it finds the shell, stores and reads back a secret, and
// listens for a bridge event. Type-checked under both bundler and NodeNext resolution, so the
// imports below are the ones an app of either kind writes.
import { BridgeError, connect } from "plimo-bridge-kit";
import type { Client } from "plimo-bridge-kit";
import type { CacheEntry } from "plimo-bridge-kit/bridge";

function element<T extends HTMLElement>(id: string, type: { new (): T }): T {
  const found = document.getElementById(id);
  if (!(found instanceof type)) throw new Error(`#${id} is missing`);
  return found;
}

const where = element("where", HTMLParagraphElement);
const button = element("token", HTMLButtonElement);
const result = element("result", HTMLOutputElement);

export function describe(entry: CacheEntry): string {
  return `${entry.key}: ${entry.size} bytes of ${entry.type}`;
}

async function rememberToken(plimo: Client): Promise<void> {
  try {
    await plimo.call("secure.set", { key: "example.token", value: new Date().toISOString() });
    const stored: string | null = await plimo.call("secure.get", { key: "example.token" });
    result.textContent = `stored ${stored ?? "nothing"}`;
  } catch (e) {
    result.textContent = e instanceof BridgeError ? `${e.code}: ${e.message}` : String(e);
  }
}

const plimo = connect();
if (plimo !== null) {
  where.textContent = `In the shell ${plimo.shell.version} on ${plimo.shell.platform}, window ${plimo.shell.window.id}.`;
  button.disabled = !plimo.can("secure.set");
  button.addEventListener("click", () => void rememberToken(plimo));
  plimo.on("cache.fetch.done", (entry) => {
    result.textContent = describe(entry);
  });
}
