#!/usr/bin/env python3
"""Fails when a file under src/ includes one from a folder above its own.

Folders depend one way, each only on those below it (or beside it at the bottom):
app > shell > cache, files, system > bridge > platform > base, net, config;
within a rank only the pairs in SIDEWAYS (files may read cache entries).
A backend (platform/<name>/) may use platform and the bottom folders, never a subsystem, and no
file outside it but the entry points in app/ may include it: the core stays free of any toolkit.
"""
import os
import re
import sys

RANK = {"base": 0, "net": 0, "config": 0, "platform": 1, "bridge": 2,
        "cache": 3, "files": 3, "system": 3, "shell": 4, "app": 5}
# Folders of one rank may use each other only in these directions.
SIDEWAYS = {("net", "base"), ("config", "base"), ("files", "cache")}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def backend_of(path):
    """The backend folder ("platform/linux") a path lies in, or None."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 and parts[0] == "platform" else None


def fault_of(rel, target):
    """Why the file at `rel` may not include `target` (both relative to src/, "/"-separated)."""
    top, wanted = rel.split("/")[0], target.split("/")[0]
    if "/" not in target or wanted not in RANK:
        return None  # a file beside this one, or a system or library header
    own, other = backend_of(rel), backend_of(target)
    if other is not None and other != own and top != "app":
        return f"{own or top} includes the backend {other}"
    if wanted == top:
        return None
    sideways = RANK[wanted] == RANK[top] and (top, wanted) not in SIDEWAYS
    if RANK[wanted] > RANK[top] or sideways:
        return f"{top} includes {wanted}, which is not below it"
    if own is not None and RANK[wanted] > RANK["platform"]:
        return f"a backend includes the subsystem {wanted}"
    return None


def main(src):
    faults = []
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            top = rel.split("/")[0]
            if top not in RANK:
                faults.append(f"{rel}: folder {top} has no place in the layering")
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    fault = match and fault_of(rel, match.group(1))
                    if fault:
                        faults.append(f"{rel}:{number}: {fault}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
