#!/usr/bin/python3
"""Start-up, idle memory and /api/ping throughput of lv-service against its peers.

Usage: bench/service/ping_bench.py [path/to/lv-service] [--starts 7] [--rounds 3] [--seconds 10]
                                   [--json FILE]
(default: build/release/lv-service)
Needs wrk, nginx (Debian packages wrk and nginx-light; scripts/setup installs both), node,
taskset and the build's bench/service/bare_server.

- Start-up: from the start of the process to its first /api/ping answer (median of --starts
  starts), against bare_server, the HTTP server alone with the same options and one route.
  Goal: at most 2x bare_server's.
- Idle memory, 2 s after the first answer: RSS (the goal: under 12 MB headless, under 20 MB
  with --simulate) and PSS, each split into anonymous and file-backed pages.
- /api/ping throughput: wrk with 64 connections for --seconds against lv-service, nginx (answering
  the same JSON from a temporary configuration, one worker per core) and Node's http, each
  pinned to the same cores (one, then three) and wrk to four others, in turns for --rounds rounds
  (the medians count, as other work on the machine shifts single runs). Goal: at least 0.8x
  nginx's requests per second per core, with a p99 no worse. The CPU each server used meanwhile
  (cores busy) shows where the time goes.
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from service_bench import ROOT, Rows, cpu_seconds, free_port, met, ping, start, stop  # noqa: E402

PING_BODY = '{"version":"4.3.2"}'
WRK_THREADS = 4

NGINX_CONF = """
daemon off;
master_process on;
worker_processes {workers};
pid {folder}/nginx.pid;
error_log {folder}/error.log error;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 60s;
    client_body_temp_path {folder};
    proxy_temp_path {folder};
    fastcgi_temp_path {folder};
    uwsgi_temp_path {folder};
    scgi_temp_path {folder};
    server {{
        listen 127.0.0.1:{port} reuseport;
        location = /api/ping {{
            default_type application/json;
            return 200 '{body}';
        }}
    }}
}}
"""


def cpu_sets():
    """Cores for the servers (one, then three) and for wrk, from those this process may use."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 3 + WRK_THREADS:
        sys.exit(f"needs {3 + WRK_THREADS} cores, has {len(cores)}")
    # Core 0 takes most interrupts; leave it out when there are enough.
    if len(cores) > 3 + WRK_THREADS:
        cores = cores[1:]
    server, client = cores[:3], cores[3:3 + WRK_THREADS]
    as_list = lambda ids: ",".join(map(str, ids))
    return {1: as_list(server[:1]), 3: as_list(server)}, as_list(client)


def family(pid):
    """The process and its children (nginx's workers)."""
    pids = [pid]
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        pids += [int(child) for child in (task / "children").read_text().split()]
    return pids


def memory_mb(pid):
    """RSS and PSS of one process, each as (total, anonymous, file-backed), in MB."""
    rollup = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
    kb = lambda key: int(re.search(rf"^{key}:\s+(\d+) kB", rollup, re.M).group(1)) / 1024
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    status_kb = lambda key: int(re.search(rf"{key}:\s+(\d+) kB", status).group(1)) / 1024
    rss = (kb("Rss"), status_kb("RssAnon"), status_kb("RssFile") + status_kb("RssShmem"))
    pss = (kb("Pss"), kb("Pss_Anon"), kb("Pss_File") + kb("Pss_Shmem"))
    return rss, pss


def start_answering(command, port, cores=None):
    """Starts a server; returns (process, seconds until its first /api/ping answer), once sure
    that it answers the ping's JSON."""
    process, seconds = start(command, port, cores)
    if ping(port) != PING_BODY.encode():
        stop(process)
        raise RuntimeError(f"{command[0]} answers /api/ping with other JSON than {PING_BODY}")
    return process, seconds


def wrk(port, cores, seconds):
    out = subprocess.run(
        ["taskset", "-c", cores, "wrk", f"-t{WRK_THREADS}", "-c64", f"-d{seconds}s", "--latency",
         f"http://127.0.0.1:{port}/api/ping"],
        capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError("wrk saw failures:\n" + out)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    return rps, float(p99.group(1)) * scale


class Servers:
    """The command lines that start each server on a given port."""

    def __init__(self, binary, folder):
        self.binary = binary
        self.bare = str(pathlib.Path(binary).parent / "bench/service/bare_server")
        self.folder = folder

    def lv_service(self, port, *extra):
        return [self.binary, "--headless", "--port", str(port),
                "--relay-port", str(free_port()), *extra]

    def bare_server(self, port):
        return [self.bare, str(port)]

    def node(self, port):
        return ["node", str(HERE / "node_ping.js"), str(port)]

    def nginx(self, port, workers):
        conf = pathlib.Path(self.folder) / f"nginx-{port}.conf"
        conf.write_text(NGINX_CONF.format(workers=workers, folder=self.folder, port=port,
                                          body=PING_BODY))
        return ["nginx", "-e", f"{self.folder}/error.log", "-p", self.folder, "-c", str(conf)]


def startup_and_memory(servers, starts_wanted, rows):
    """Median start-up and idle memory of each server, started one after another in turns."""
    commands = {
        "bare_server": servers.bare_server,
        "lv-service": servers.lv_service,
        "lv-service --simulate": lambda port: servers.lv_service(port, "--simulate"),
        "node http": servers.node,
    }
    starts = {name: [] for name in commands}
    memory = {}
    for round_number in range(starts_wanted):
        for name, command in commands.items():
            port = free_port()
            process, seconds = start_answering(command(port), port)
            try:
                starts[name].append(seconds)
                if round_number == 0:
                    time.sleep(2)
                    memory[name] = memory_mb(process.pid)
            finally:
                stop(process)
    print(f"Start to the first /api/ping answer (median of {starts_wanted}) and idle memory (MB: "
          "total = anonymous + file-backed)")
    for name in commands:
        rss, pss = memory[name]
        print(f"  {name:22} start {statistics.median(starts[name]) * 1000:6.1f} ms   "
              f"RSS {rss[0]:5.1f} = {rss[1]:4.1f} + {rss[2]:4.1f}   "
              f"PSS {pss[0]:5.1f} = {pss[1]:4.1f} + {pss[2]:4.1f}")
    ours, bare = (statistics.median(starts[name]) * 1000 for name in ("lv-service", "bare_server"))
    headless, simulated = memory["lv-service"][0][0], memory["lv-service --simulate"][0][0]
    print(f"  goal: start at most 2x bare_server: {ours / bare:.2f}x, {met(ours / bare <= 2)}")
    print(f"  goal: idle RSS under 12 MB headless: {headless:.1f} MB, {met(headless < 12)}; "
          f"under 20 MB with --simulate: {simulated:.1f} MB, {met(simulated < 20)}")
    rows.add("start to first /api/ping", f"{ours:.1f} ms", f"{bare:.1f} ms bare_server", ours / bare,
             "<= 2", ours / bare <= 2)
    rows.add("idle RSS, headless", f"{headless:.1f} MB", "", None, "< 12 MB", headless < 12)
    rows.add("idle RSS, --simulate", f"{simulated:.1f} MB", "", None, "< 20 MB", simulated < 20)


def throughput(servers, core_sets, wrk_cores, rounds, seconds, rows):
    print(f"/api/ping, wrk -t{WRK_THREADS} -c64 -d{seconds}s on cores {wrk_cores}; median of "
          f"{rounds} rounds, the servers in turns")
    for count, cores in core_sets.items():
        commands = {
            "lv-service": servers.lv_service,
            "nginx": lambda port: servers.nginx(port, count),
            "node http": servers.node,
        }
        runs = {name: [] for name in commands}
        for _ in range(rounds):
            for name, command in commands.items():
                port = free_port()
                process, _ = start_answering(command(port), port, cores)
                try:
                    time.sleep(0.5)
                    pids = family(process.pid)
                    cpu_before, wall_before = cpu_seconds(*pids), time.perf_counter()
                    rps, p99 = wrk(port, wrk_cores, seconds)
                    busy = (cpu_seconds(*pids) - cpu_before) / (time.perf_counter() - wall_before)
                finally:
                    stop(process)
                runs[name].append((rps, p99, busy))
        results = {name: [statistics.median(values) for values in zip(*measured)]
                   for name, measured in runs.items()}
        for name, (rps, p99, busy) in results.items():
            print(f"  {count} core{'s' if count > 1 else ' '} ({cores:5}) {name:10} "
                  f"{rps:9.0f} req/s  {rps / count:9.0f} per core  p99 {p99:6.2f} ms  "
                  f"{busy:4.2f} cores busy, {rps / busy:6.0f} per busy core")
        ours, nginx, node = results["lv-service"], results["nginx"], results["node http"]
        ratio = ours[0] / nginx[0]
        print(f"  goal on {count} core{'s' if count > 1 else ''}: per core {ratio:.2f}x nginx "
              f"(at least 0.8x), p99 {ours[1]:.2f} against {nginx[1]:.2f} ms: "
              f"{met(ratio >= 0.8 and ours[1] <= nginx[1])}; {ours[0] / node[0]:.2f}x node's")
        on = f"{count} core{'s' if count > 1 else ''}"
        rows.add(f"/api/ping, {on}: requests/s", f"{ours[0]:.0f}", f"{nginx[0]:.0f} nginx", ratio,
                 ">= 0.8", ratio >= 0.8)
        rows.add(f"/api/ping, {on}: p99", f"{ours[1]:.2f} ms", f"{nginx[1]:.2f} ms nginx",
                 ours[1] / nginx[1], "<= 1", ours[1] <= nginx[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default=str(ROOT / "build/release/lv-service"))
    parser.add_argument("--starts", type=int, default=7, help="starts of each server for the median")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of wrk on each server")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    parser.add_argument("--json", help="file to write the summary rows to")
    args = parser.parse_args()
    core_sets, wrk_cores = cpu_sets()
    rows = Rows()
    with tempfile.TemporaryDirectory(prefix="ping-bench-") as folder:
        servers = Servers(args.binary, folder)
        startup_and_memory(servers, args.starts, rows)
        throughput(servers, core_sets, wrk_cores, args.rounds, args.seconds, rows)
    rows.write(args.json)


if __name__ == "__main__":
    main()
