// Start-up time (process start -> root page DOMContentLoaded) and total PSS of the UI process and
// its web, network and sandbox helpers, for tessamer and the floor program, side by side.
// Run through run.sh, which provides the display and the session bus.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [tessamer, floor] = process.argv.slice(2);
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const settleMs = Number(process.env.BENCH_SETTLE_MS || 3000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children() {
  const map = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(d));
    } catch {}
  }
  return map;
}

function treePss(root) {
  const kids = children();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {}
    stack.push(...(kids.get(pid) || []));
  }
  return total / 1024;
}

async function once(binary, env) {
  const t0 = process.hrtime.bigint();
  const child = spawn(binary, [], { env: { ...process.env, ...env, TESSAMER_BENCH_MARKS: "1" }, stdio: ["ignore", "ignore", "pipe"] });
  let startMs = null;
  let buf = "";
  child.stderr.on("data", (d) => {
    buf += d;
    const m = buf.match(/BENCH-DCL (\d+)/);
    if (m && startMs === null) startMs = Number(BigInt(m[1]) - t0) / 1e6;
  });
  const end = Date.now() + 30000;
  while (startMs === null && Date.now() < end && child.exitCode === null) await sleep(10);
  await sleep(settleMs);
  const pss = treePss(child.pid);
  child.kill("SIGTERM");
  await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
  await sleep(300);
  return { startMs, pss };
}

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// A stand-in service that answers /health, so tessamer uses it instead of starting its own.
const health = createServer((req, res) => res.end("ok"));
await new Promise((r) => health.listen(0, "127.0.0.1", r));
const base = {
  TESSAMER_SERVICE_URL: `http://127.0.0.1:${health.address().port}`,
  TESSAMER_DATA_DIR: mkdtempSync(join(tmpdir(), "tessamer-bench-")),
  NO_AT_BRIDGE: "1",
};
const configs = {
  default: {},
  lean: { GSK_RENDERER: "cairo", WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
};

console.log(`rounds: ${rounds}, memory read ${settleMs} ms after DOMContentLoaded`);
console.log("| renderer | program | start → DOMContentLoaded (ms) | PSS total (MB) |");
console.log("|---|---|---|---|");
const ratios = [];
for (const [name, extra] of Object.entries(configs)) {
  const r = { tessamer: [], floor: [] };
  for (let i = 0; i < rounds; i++) {
    // Alternate so drift on the shared machine hits both alike.
    r.floor.push(await once(floor, { ...base, ...extra }));
    r.tessamer.push(await once(tessamer, { ...base, ...extra }));
  }
  const row = {};
  for (const prog of ["floor", "tessamer"]) {
    row[prog] = { start: median(r[prog].map((x) => x.startMs)), pss: median(r[prog].map((x) => x.pss)) };
    console.log(`| ${name} | ${prog} | ${row[prog].start.toFixed(0)} | ${row[prog].pss.toFixed(0)} |`);
  }
  ratios.push(`${name}: start ${(row.tessamer.start / row.floor.start).toFixed(3)} ×, memory ${(row.tessamer.pss / row.floor.pss).toFixed(3)} × of the floor`);
}
console.log("");
for (const line of ratios) console.log(line);
health.close();
