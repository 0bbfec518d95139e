#!/usr/bin/env bash
# Fails unless the program given refuses WebDriver. WebKitGTK lets a driver in only after the
# program calls webkit_web_context_set_automation_allowed, and only a PLIMO_AUTOMATION build
# compiles that call at all: a program that does not import the function cannot allow automation.
# Cheaper and surer than starting a driver against it, which needs a display and proves only that
# one attempt failed.
set -euo pipefail
program=${1:?usage: check-no-automation.sh PROGRAM}
imports=$(nm -D --undefined-only "$program") || { echo "check-no-automation: cannot read $program" >&2; exit 1; }
if grep -qw webkit_web_context_set_automation_allowed <<<"$imports"; then
  echo "check-no-automation: $program can allow WebDriver automation (built with PLIMO_AUTOMATION)" >&2
  exit 1
fi
# The probe is only as good as the symbol table it reads: the program must import the engine.
grep -q ' webkit_web_context_' <<<"$imports" || {
  echo "check-no-automation: $program imports nothing of WebKitGTK; wrong file?" >&2
  exit 1
}
echo "automation: refused ($program cannot allow it)"
