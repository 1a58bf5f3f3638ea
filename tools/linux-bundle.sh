#!/usr/bin/env bash
# Assembles the Linux bundle the updater replaces as a whole: OUT/Tessamer with bin/tessamer,
# bin/tessamer-server (when built) and bundle.json naming the executable.
#
#   tools/linux-bundle.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
build=${1:?build directory} out=${2:?output directory} version=${3:?version}
[[ -x $build/bin/tessamer ]] || { echo "linux-bundle: $build/bin/tessamer not built" >&2; exit 1; }
bundle=$out/Tessamer
rm -rf "$bundle"
mkdir -p "$bundle/bin"
install -m 0755 "$build/bin/tessamer" "$bundle/bin/tessamer"
[[ -x $build/bin/tessamer-server ]] && install -m 0755 "$build/bin/tessamer-server" "$bundle/bin/"
printf '{"name":"Tessamer","executable":"bin/tessamer","version":"%s"}\n' "${version#v}" \
  >"$bundle/bundle.json"
echo "$bundle"
