// The reference page for web app developers (docs/bridge.md) keeps up with the bridge contract, as
// printed into kit/plimo-bridge.d.ts: a section with an example for every method, a row for every
// event.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const read = (path) => readFileSync(new URL(`../../${path}`, import.meta.url), "utf8");
const declaration = read("kit/plimo-bridge.d.ts");
const page = read("docs/bridge.md");

// The member names of one interface of the declaration.
function members(name) {
  const body = declaration.split(`export interface ${name} {\n`)[1].split("\n}\n")[0];
  return Array.from(body.matchAll(/^ {2}"([^"]+)": /gm), (m) => m[1]);
}

test("every method has a section with an example call", () => {
  const methods = members("BridgeMethods");
  assert.ok(methods.length >= 22, methods.join());
  const sections = page.split(/^### /m).slice(1);
  assert.deepEqual(sections.map((s) => s.match(/^`([^`]+)`/)[1]), methods, "one section per method, in order");
  for (const section of sections) {
    const name = section.match(/^`([^`]+)`/)[1];
    const example = section.match(/```js\n([\s\S]*?)\n```/);
    assert.ok(example && example[1].includes(`plimo.call("${name}"`), name);
  }
});

test("every event has a row", () => {
  const events = members("BridgeEvents");
  assert.ok(events.length >= 8, events.join());
  for (const event of events) assert.match(page, new RegExp("^\\| `" + event.replaceAll(".", "\\.") + "` \\|", "m"), event);
});
