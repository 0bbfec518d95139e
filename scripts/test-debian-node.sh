#!/usr/bin/env bash
# Runs the ctest cases of BUILD_DIR (build/ by default, configured and built) that are Node.js test
# runs once more on the Node.js of Debian 12's own archive (18.x): a newer node on this machine,
# from another source, would hide a use of an API that Debian's does not have yet.
#
# Debian's nodejs and libnode108 of that version, and those of their dependencies that are not
# installed here, are unpacked into build-debian-node/ (kept for the next run) and laid over /usr
# in a mount namespace of this command's own, so that node finds its libraries and the modules
# Debian keeps under /usr/share/nodejs where it expects them; the machine's own files stay as they
# are and the overlay ends with the command. Needs root, or a kernel that lets a user make a user
# namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
out=$root/build-debian-node
tree=$out/root

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The newest 18.x that Debian repacked ("+dfsg"); one from another archive would prove nothing. awk
# reads to the end, so that apt-cache does not die of a closed pipe.
debian_version() {
  apt-cache madison nodejs | awk -F' *[|] *' '$2 ~ /^18\..*dfsg/ && !found { print $2; found = 1 }'
}
version=$(debian_version)
if [ -z "$version" ]; then
  $sudo apt-get update -qq
  version=$(debian_version)
fi
if [ -z "$version" ]; then
  echo "test-debian-node: no Debian nodejs 18.x in this machine's apt sources" >&2
  exit 1
fi

packages=("nodejs=$version" "libnode108=$version")
while read -r package; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || packages+=("$package")
done < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
           --no-replaces --no-enhances "nodejs=$version" | grep -v -e '^ ' -e '^<' -e '^nodejs$' -e '^libnode108$')
# The unpacked tree is kept while it holds the same packages; what it lacks comes from the machine.
if [ "$(cat "$tree/.packages" 2>/dev/null)" != "${packages[*]}" ]; then
  rm -rf "$out"
  mkdir -p "$out/debs" "$tree"
  echo "test-debian-node: unpacking ${packages[*]}"
  sandbox=()
  # apt's download user may not write into a folder of root's; the files are only unpacked.
  [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
  (cd "$out/debs" && apt-get download -qq "${sandbox[@]}" "${packages[@]}")
  for deb in "$out"/debs/*.deb; do
    dpkg-deb -x "$deb" "$tree"
  done
  rm -rf "$out/debs"
  echo "${packages[*]}" >"$tree/.packages"
fi

# The cases are found in ctest's own list, by their command, so that none is missed or named twice.
node=$(sed -n 's/^NODE:FILEPATH=//p' "$build/CMakeCache.txt")
cases=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
node = sys.argv[1]
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if t.get("command", [])[:2] == [node, "--test"]]
print("|".join(names))' "$node")
if [ -z "$cases" ]; then
  echo "test-debian-node: no Node.js test run among the ctest cases of $build" >&2
  exit 1
fi

namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user --mount --propagation private)
"${namespace[@]}" bash -euo pipefail -c '
  tree=$1 node=$2 build=$3 cases=$4 version=$5
  mount -t overlay plimo-debian-node -o "lowerdir=$tree/usr:/usr" /usr
  # The cases run the node their build found, which may live elsewhere than /usr/bin.
  [ "$node" -ef /usr/bin/node ] || mount --bind /usr/bin/node "$node"
  actual=$("$node" -p process.versions.node)
  if [ "$actual" != "${version%%+*}" ]; then
    echo "test-debian-node: $node is Node.js $actual, not Debian'"'"'s ${version%%+*}" >&2
    exit 1
  fi
  echo "test-debian-node: Node.js $actual from Debian package nodejs $version"
  exec ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" --tests-regex "^($cases)\$"
' _ "$tree" "$node" "$build" "$cases" "$version"
