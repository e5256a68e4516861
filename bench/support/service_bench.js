// What the benchmarks run by hand share: the test clients' packages, a process's resources and
// CPU read from /proc, a plain text table, and the rows of the summary table that bench/run
// prints (written with --json FILE).
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const ROOT = path.resolve(__dirname, "../..");
const NODE_MODULES = path.join(ROOT, "tests/node/node_modules");
const DEFAULT_BINARY = path.join(ROOT, "build/release/lv-service");

// The clients (socket.io-client, ws) are the tests' packages in tests/node; a script started
// without them on NODE_PATH runs itself again with them and ends with its exit code.
function withTestPackages() {
  const paths = (process.env.NODE_PATH || "").split(path.delimiter);
  if (paths.includes(NODE_MODULES)) return;
  const env = { ...process.env, NODE_PATH: [NODE_MODULES, ...paths.filter(Boolean)].join(path.delimiter) };
  const run = spawnSync(process.execPath, process.argv.slice(1), { env, stdio: "inherit" });
  process.exit(run.status ?? 1);
}

// The process's resident memory (KiB), open file descriptors and threads.
function resources(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)[1]);
  return { rss_kib: field("VmRSS"), fds: fs.readdirSync(`/proc/${pid}/fd`).length, threads: field("Threads") };
}

// The process's CPU time so far, in seconds: {user, system} (USER_HZ is 100 on Linux).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return { user: Number(fields[11]) / 100, system: Number(fields[12]) / 100 };
}

// The process's peak resident memory, in MB.
function peakRssMb(pid) {
  return Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
}

// One row of the summary table: what is measured, the project's figure and the anchor's (text
// with their units), their ratio (null where the goal is a bound of its own), the goal, met.
function row(measure, project, anchor, ratio, goal, met) {
  return { measure, project, anchor, ratio: Number.isFinite(ratio) ? ratio : null, goal, met: Boolean(met) };
}

// Writes the rows for bench/run when a file was given.
function writeRows(file, rows) {
  if (file) fs.writeFileSync(file, JSON.stringify({ rows }) + "\n");
}

// Rows of cells as columns padded to their widest cell (or `least` characters); the first row is
// the heading.
function table(rows, least = 0) {
  const widths = rows[0].map((_, column) => Math.max(least, ...rows.map((row) => String(row[column] ?? "").length)));
  return rows.map((row) => row.map((cell, column) => String(cell ?? "").padEnd(widths[column])).join("  ").trimEnd())
    .join("\n");
}

// `--name value` options (of the command line's arguments, or of `args`) over their defaults;
// unknown ones end the script with its usage.
function options(defaults, usage, args = process.argv.slice(2)) {
  const parsed = { ...defaults };
  for (let i = 0; i < args.length; i += 2) {
    const name = args[i].replace(/^--/, "");
    if (!args[i].startsWith("--") || !(name in defaults) || args[i + 1] === undefined) {
      console.error(usage);
      process.exit(2);
    }
    parsed[name] = typeof defaults[name] === "number" ? Number(args[i + 1]) : args[i + 1];
  }
  return parsed;
}

module.exports = { ROOT, DEFAULT_BINARY, withTestPackages, resources, cpuSeconds, peakRssMb, row, writeRows,
                   table, options };
