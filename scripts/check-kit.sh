#!/usr/bin/env bash
# Type-checks the web app's kit (kit/): the bridge declaration and the client's types compile under
# `tsc --strict`, and every use in kit/type-check.ts is accepted or refused as it says. TypeScript
# comes from the npm registry at the version kit/package-lock.json pins. (That the declaration is
# what the bridge contract prints is the ctest bridge_types_current.)
set -euo pipefail
cd "$(dirname "$0")/../kit"
npm ci --no-audit --no-fund --loglevel=error
npx --no-install tsc --version
npx --no-install tsc --strict --noEmit -p .
echo "check-kit: ok"
