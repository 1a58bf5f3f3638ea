#!/usr/bin/env bash
# Runs every test suite of the repo and ends with one line "N passed, N failed".
# Expects `make build` to have run (the Makefile's `test` target does that).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
BUILD_DIR=${BUILD_DIR:-build}
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
export TESSAMER_ROOT=$root
export TESSAMER_BIN_DIR=$root/$BUILD_DIR/bin

passed=0
failed=0
failures=()
logdir=$(mktemp -d /tmp/tessamer-tests.XXXXXX)
pgdir=$(mktemp -d -u /tmp/tessamer-pg.XXXXXX)

cleanup() { scripts/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true; }
trap cleanup EXIT

count() { # suite name, passed, failed
  passed=$((passed + $2)); failed=$((failed + $3))
  ((${3} > 0)) && failures+=("$1")
  printf '  %-44s %4d passed, %d failed\n' "$1" "$2" "$3"
}

# GoogleTest executable: counts from its summary lines; a crash counts as one failure.
run_gtest() { # label, executable
  local log="$logdir/$(basename "$2")-$1.log" p=0 f=0
  "$2" --gtest_color=no >"$log" 2>&1
  local rc=$?
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n 1)
  p=${p:-0}; f=${f:-0}
  if ((rc != 0 && f == 0)); then f=1; fi
  ((f > 0)) && { echo "---- $2 ($1) ----"; grep -E '^\[  FAILED  \]|Failure|error|ERROR|Sanitizer' "$log" | head -n 40; }
  count "$1 $(basename "$2")" "$p" "$f"
}

# node --test files: counts from the TAP summary.
run_node_tests() { # label, files...
  local label=$1; shift
  (($#)) || return 0
  local log="$logdir/node-$label.log"
  node --test --test-reporter=tap --test-concurrency=1 "$@" >"$log" 2>&1
  local rc=$?
  local p f
  p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$log" | tail -n 1)
  p=${p:-0}; f=${f:-0}
  if ((rc != 0 && f == 0)); then f=1; fi
  ((f > 0)) && { echo "---- node $label ----"; grep -E -B2 -A20 '^not ok|^ *not ok' "$log" | head -n 80; }
  count "node $label" "$p" "$f"
}

echo "Starting a throw-away PostgreSQL cluster"
if url=$(scripts/pg-cluster.sh start "$pgdir"); then
  export TESSAMER_TEST_PG_URL=$url
else
  echo "PostgreSQL could not be started"; count "postgresql cluster" 0 1
fi

echo "C++ formatting"
unformatted=$(git ls-files 'server/*.cpp' 'server/*.h' 'shell/*.cpp' 'shell/*.h' |
  while read -r f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done)
if [[ -z $unformatted ]]; then count "clang-format" 1 0; else echo "$unformatted"; count "clang-format (run make format)" 0 1; fi

echo "Native tests"
for t in "$BUILD_DIR"/tests/*; do [[ -x $t ]] && run_gtest native "$t"; done

echo "Native tests under AddressSanitizer + UBSan"
if cmake -S . -B "$ASAN_BUILD_DIR" -G Ninja -DTESSAMER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTESSAMER_BUILD_SERVER=ON -DTESSAMER_BUILD_SHELL=ON >"$logdir/asan-configure.log" 2>&1 &&
   cmake --build "$ASAN_BUILD_DIR" -j "$(nproc)" --target all_tests >"$logdir/asan-build.log" 2>&1; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  for t in "$ASAN_BUILD_DIR"/tests/*; do [[ -x $t ]] && run_gtest asan "$t"; done
  unset ASAN_OPTIONS UBSAN_OPTIONS
else
  tail -n 40 "$logdir/asan-build.log"; count "asan build" 0 1
fi

echo "Service tests with the real supabase-js"
mapfile -t server_js < <(find server/tests -name '*.test.mjs' 2>/dev/null | sort)
run_node_tests service "${server_js[@]}"

for extra in shell/tests/run.sh web/tests/run.sh; do
  [[ -x $extra ]] || continue
  echo "Suite $extra"
  out=$("$extra" "$logdir" 2>&1)
  rc=$?
  echo "$out" | grep -v '^SUITE ' | tail -n 60
  line=$(echo "$out" | grep '^SUITE ' | tail -n 1)
  p=$(echo "$line" | awk '{print $2}'); f=$(echo "$line" | awk '{print $3}')
  p=${p:-0}; f=${f:-0}
  if ((rc != 0 && f == 0)); then f=1; fi
  count "$extra" "$p" "$f"
done

echo "Logs: $logdir"
((failed > 0)) && echo "Failed suites: ${failures[*]}"
echo "$passed passed, $failed failed"
((failed == 0))
