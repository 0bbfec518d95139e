#!/usr/bin/env bash
# Checks the web app's kit (kit/) twice over. First its own sources: the bridge declaration and the
# client's types compile under `tsc --strict`, and every use in kit/type-check.ts is accepted or
# refused as it says. Then as a web app gets it: `npm pack` makes the tarball, a scratch copy of
# kit/example/ installs it (`npm ci`, with the lockfile naming that very tarball), type-checks
# under bundler, Node16 and NodeNext resolution without skipping the kit's declarations (its
# `npm run check`), and builds with Vite. The example never sees the source folder, so a file left out of the package, an export
# that points nowhere or an import that only a bundler resolves fails here.
# Every npm package comes from the registry at the versions the lockfiles pin. (That the
# declaration is what the bridge contract prints is the ctest bridge_types_current; that the kit's
# version is the shell's is kit_version_current.)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
npm_quiet=(--no-audit --no-fund --prefer-offline --loglevel=error)

cd "$root/kit"
npm ci "${npm_quiet[@]}"
npx --no-install tsc --version
npx --no-install tsc --strict --noEmit -p .
echo "check-kit: the kit's sources type-check"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
packed=$scratch/packed.json
npm pack --pack-destination "$scratch" --json --loglevel=error >"$packed"

# The app's copy takes only what git would: no node_modules, build output or old tarball of a run
# by hand in kit/example/.
app=$scratch/app
mkdir "$app"
tar -C "$root/kit/example" --exclude=node_modules --exclude=dist --exclude=plimo-bridge-kit.tgz -cf - . |
  tar -C "$app" -xf -

# The kit's lockfile entry is filled in from the pack: npm then checks the tarball against it, and
# its cache, keyed by that digest, cannot hand back an older build of the kit.
node --input-type=module - "$packed" "$scratch" "$app" <<'EOF'
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
const [packedFile, scratch, app] = process.argv.slice(2);
const [pack] = JSON.parse(readFileSync(packedFile, "utf8"));
const files = pack.files.map((f) => f.path).sort();
const expected = ["README.md", "package.json", "plimo-bridge.d.ts", "plimo-client.d.ts", "plimo-client.js"];
if (JSON.stringify(files) !== JSON.stringify(expected)) {
  console.error(`check-kit: the package holds ${files.join(", ")}; expected ${expected.join(", ")}`);
  process.exit(1);
}
copyFileSync(join(scratch, pack.filename), join(app, "plimo-bridge-kit.tgz"));
const lockFile = join(app, "package-lock.json");
const lock = JSON.parse(readFileSync(lockFile, "utf8"));
const entry = lock.packages["node_modules/plimo-bridge-kit"];
Object.assign(entry, { version: pack.version, integrity: pack.integrity });
writeFileSync(lockFile, JSON.stringify(lock, null, 2) + "\n");
console.log(`check-kit: packed ${pack.filename} (${pack.size} bytes)`);
EOF

cd "$app"
npm ci "${npm_quiet[@]}"
npm run --silent check
echo "check-kit: the example type-checks under bundler, Node16 and NodeNext resolution"
npm run --silent build -- --logLevel warn
# The client's code, not only its types, must have come through the package into the bundle.
grep -q 'plimo.client.hub' dist/assets/*.js || { echo "check-kit: the bundle lacks the kit's client" >&2; exit 1; }
echo "check-kit: ok"
