#!/usr/bin/env bash
# Measures the service on this machine and writes server/bench/RESULTS.md.
#   make bench            (or: server/bench/run.sh [SECONDS]; GRAPH_NODES=N for a smaller seed)
# Starts its own service on a free loopback port with a throw-away data directory (SQLite), and,
# when PostgreSQL is installed, once more on a throw-away PostgreSQL cluster.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
graph_nodes=${GRAPH_NODES:-100000} # the graph benchmark seeds this many nodes and twice as many edges
bin=build/bin
results=server/bench/RESULTS.md
tmp=$(mktemp -d)
chmod 755 "$tmp" # the PostgreSQL cluster runs as its own user
pgdir=$tmp/pg
trap 'kill $(jobs -p) 2>/dev/null || true; scripts/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT

measure() { # label, extra server args...
  local label=$1; shift
  local port
  port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
  mkdir -p "$tmp/$label"
  "$bin/tessamer-server" --listen "127.0.0.1:$port" --data-dir "$tmp/$label" --quiet "$@" &
  local pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  echo "### $label: sign-in and workspace list"
  echo
  "$bin/tessamer-bench" "$port" "$seconds"
  echo
  echo "Service memory after sign-ins: $(awk '/VmHWM/ {printf "peak RSS %.0f MB", $2/1024}' /proc/$pid/status)."
  echo
  echo "### $label: graph endpoints on a seeded workspace"
  echo
  # The load generator resets the peak once its account and views exist.
  TESSAMER_SERVICE_PID=$pid "$bin/tessamer-graph-bench" "$port" "$tmp/$label" "$graph_nodes" "$seconds"
  echo
  echo "Service memory during the graph run (after its sign-up): $(awk '/VmHWM/ {printf "peak RSS %.0f MB", $2/1024}' /proc/$pid/status), $(awk '/VmRSS/ {printf "RSS %.0f MB", $2/1024}' /proc/$pid/status) after the runs."
  echo
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

{
  echo "# Service benchmark"
  echo
  echo "Command: \`make bench\` (or \`server/bench/run.sh [SECONDS]\`), $seconds s per measurement,"
  echo "8 concurrent keep-alive clients on loopback, server and load generator on the same machine."
  echo
  echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo),"
  echo "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1); $(. /etc/os-release; echo "$PRETTY_NAME"); measured $(date -u +%Y-%m-%d)."
  echo
  measure sqlite
  if url=$(scripts/pg-cluster.sh start "$pgdir" 2>/dev/null); then
    measure postgresql --database-url "$url"
  fi
} | tee "$results.new"
mv "$results.new" "$results"
