#!/usr/bin/env bash
# Shell benchmarks: start-up and memory against the floor program, page-scheme answer time, and
# the stripped binary size. Usage: shell/bench/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin/tessamer
floor=$build/shell/bench/tessamer-floor
scheme=$build/shell/bench/tessamer-scheme-bench
for f in "$bin" "$floor" "$scheme"; do [[ -x $f ]] || { echo "missing $f (build first)"; exit 1; }; done

echo "== page scheme"
"$scheme"

echo "== binary size"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$bin" "$tmp/tessamer"
strip "$tmp/tessamer"
echo "stripped tessamer: $(stat -c %s "$tmp/tessamer") bytes"

echo "== start-up and memory (Xvfb)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.05; done
DISPLAY=":$(cat "$tmp/display")" dbus-run-session -- node "$root/shell/bench/startup.mjs" "$bin" "$floor" 2>/dev/null
