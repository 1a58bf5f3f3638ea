#!/usr/bin/env bash
# Shell test suite: the injected scripts under node, then the real program under Xvfb through
# WebKitWebDriver, including the self-update run (build/update-e2e, made by CMake when minisign is
# installed). Usage: shell/tests/run.sh LOGDIR. Last line: SUITE <passed> <failed>.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
logdir=${1:-$(mktemp -d)}
mkdir -p "$logdir"
bin=${TESSAMER_BIN_DIR:-$root/build/bin}
update_dir=${UPDATE_E2E_DIR:-$(dirname "$bin")/update-e2e}
passed=0
failed=0

tap_counts() { # log file -> adds its pass/fail counts
  local p f
  p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$1" | tail -n 1)
  f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$1" | tail -n 1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if [[ -z $p && -z $f ]]; then failed=$((failed + 1)); fi
  if ((${f:-0} > 0)); then grep -E -A25 '^ *not ok' "$1" | head -n 60; fi
}

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

node --test --test-reporter=tap "$here"/js/*.test.mjs >"$logdir/shell-js.log" 2>&1
tap_counts "$logdir/shell-js.log"

missing=()
for need in "$bin/tessamer" "$bin/tessamer-server"; do [[ -x $need ]] || missing+=("$need"); done
for need in "$update_dir/0.2.5/bin/tessamer" "$update_dir/0.2.6/bin/tessamer" "$update_dir/test.key"; do
  [[ -e $need ]] || missing+=("$need")
done
for tool in Xvfb WebKitWebDriver dbus-run-session minisign openssl; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if ((${#missing[@]})); then
  echo "shell e2e: missing ${missing[*]}"
  echo "SUITE $passed $((failed + 1))"
  exit 1
fi

scratch=$(mktemp -d /tmp/tessamer-shell-e2e.XXXXXX)
wd_port=$(free_port)
svc_port=$(free_port)
cat >"$scratch/inner.sh" <<INNER
#!/usr/bin/env bash
WebKitWebDriver --port=$wd_port >"$logdir/shell-webdriver.log" 2>&1 &
wd=\$!
for _ in \$(seq 100); do
  node -e 'fetch("http://127.0.0.1:$wd_port/status").then(()=>process.exit(0),()=>process.exit(1))' && break
  sleep 0.1
done
node --test --test-reporter=tap --test-concurrency=1 "$here/e2e/shell.test.mjs" "$here/e2e/update.test.mjs"
rc=\$?
kill \$wd 2>/dev/null
wait \$wd 2>/dev/null
exit \$rc
INNER
chmod +x "$scratch/inner.sh"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >"$logdir/shell-xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.05; done
display=":$(cat "$scratch/display")"

DISPLAY=$display TESSAMER_BIN_DIR=$bin SHELL_E2E_DIR=$scratch UPDATE_E2E_DIR=$update_dir \
  WEBDRIVER_URL=http://127.0.0.1:$wd_port TESSAMER_SERVICE_URL=http://127.0.0.1:$svc_port \
  TESSAMER_DATA_DIR=$scratch/data XDG_CACHE_HOME=$scratch/cache \
  NO_AT_BRIDGE=1 \
  timeout 420 dbus-run-session -- "$scratch/inner.sh" >"$logdir/shell-e2e.log" 2>&1
tap_counts "$logdir/shell-e2e.log"
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
echo "shell e2e: screenshots and scratch data in $scratch"
echo "SUITE $passed $failed"
((failed == 0))
