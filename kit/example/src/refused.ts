// Never imported, only type-checked: were the kit's declarations lost on the way (a resolution
// that falls back to `any`), these wrong uses would compile and tsc would fail on the unused
// expectations.
import { connect } from "plimo-bridge-kit";

export async function refused(): Promise<void> {
  const plimo = connect();
  if (plimo === null) return;
  // @ts-expect-error: a method the bridge lacks
  await plimo.call("secure.list");
  // @ts-expect-error: secure.set needs its value
  await plimo.call("secure.set", { key: "example.token" });
  // @ts-expect-error: a secret is a string or null
  const size: number = await plimo.call("secure.get", { key: "example.token" });
  void size;
}
