#!/usr/bin/env python3
"""Fails when a file under src/ includes one from a folder above its own.

Folders depend one way, each only on those below it (or beside it at the bottom):
app > shell > cache, files, system > bridge > platform > base, net, config;
within a rank only the pairs in SIDEWAYS (files may read cache entries).
A backend (platform/<name>/) may use platform and the bottom folders, never a subsystem.
"""
import os
import re
import sys

RANK = {"base": 0, "net": 0, "config": 0, "platform": 1, "bridge": 2,
        "cache": 3, "files": 3, "system": 3, "shell": 4, "app": 5}
# Folders of one rank may use each other only in these directions.
SIDEWAYS = {("net", "base"), ("config", "base"), ("files", "cache")}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def main(src):
    faults = []
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            top = rel.split(os.sep)[0]
            if top not in RANK:
                faults.append(f"{rel}: folder {top} has no place in the layering")
                continue
            backend = rel.startswith("platform" + os.sep) and rel.count(os.sep) >= 2
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1) not in RANK:
                        continue
                    target = match.group(1)
                    if target == top:
                        continue
                    sideways = RANK[target] == RANK[top] and (top, target) not in SIDEWAYS
                    if RANK[target] > RANK[top] or sideways:
                        faults.append(f"{rel}:{number}: {top} includes {target}, which is not below it")
                    elif backend and RANK[target] > RANK["platform"]:
                        faults.append(f"{rel}:{number}: a backend includes the subsystem {target}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
