#!/usr/bin/env bash
# Web client tests: vitest unit tests, then the end-to-end tests in Chromium against a
# freshly started tessamer-server. Last line: "SUITE <passed> <failed>".
set -uo pipefail
cd "$(dirname "$0")/.."
logdir=${1:-$(mktemp -d /tmp/tessamer-web-tests.XXXXXX)}
mkdir -p "$logdir"
export NEXT_TELEMETRY_DISABLED=1
passed=0
failed=0

# Unit tests
unit_json="$logdir/vitest.json"
npx vitest run --reporter=default --reporter=json --outputFile.json="$unit_json" >"$logdir/vitest.log" 2>&1
rc=$?
read -r p f < <(node -e '
  try { const r = require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0)); }
  catch { console.log(0, 1); }' "$unit_json")
if ((rc != 0 && f == 0)); then f=1; fi
echo "web unit tests: $p passed, $f failed"
((f > 0)) && grep -E '×|FAIL|Error' "$logdir/vitest.log" | head -n 40
passed=$((passed + p)); failed=$((failed + f))

# End-to-end tests
if [[ ! -f out/index.html ]]; then
  echo "web e2e: skipped (web/out is missing; run make build)"
elif [[ ! -x "${TESSAMER_BIN_DIR:-../build/bin}/tessamer-server" && ! -x "${TESSAMER_SERVER_BIN:-/nonexistent}" ]]; then
  echo "web e2e: skipped (tessamer-server is not built)"
elif [[ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium}" ]]; then
  echo "web e2e: Chromium is missing at ${CHROMIUM_PATH:-/usr/bin/chromium}"
  failed=$((failed + 1))
else
  E2E_LOGDIR="$logdir" node --test --test-reporter=tap --test-concurrency=1 tests/e2e/*.test.mjs >"$logdir/e2e.log" 2>&1
  rc=$?
  p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$logdir/e2e.log" | tail -n 1)
  f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$logdir/e2e.log" | tail -n 1)
  p=${p:-0}; f=${f:-0}
  if ((rc != 0 && f == 0)); then f=1; fi
  echo "web e2e: $p passed, $f failed (screenshots in $logdir)"
  ((f > 0)) && grep -E -A20 '^ *not ok' "$logdir/e2e.log" | head -n 80
  passed=$((passed + p)); failed=$((failed + f))
fi

echo "SUITE $passed $failed"
