#!/usr/bin/env bash
# Runs every benchmark with its floor (after scripts/install-deps.sh) and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_requests bench_server_info bench_start tessro_floor Tessro \
  >/dev/null
out=$(mktemp -d)
common=(--benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
        --benchmark_out_format=json)
ORVO_BENCH_LOG_LEVEL=none "$build/bench/bench_requests" "${common[@]}" \
  --benchmark_out="$out/none.json" >/dev/null
ORVO_BENCH_LOG_LEVEL=info "$build/bench/bench_requests" "${common[@]}" \
  --benchmark_out="$out/info.json" >/dev/null
"$build/bench/bench_server_info" "${common[@]}" --benchmark_out="$out/ipc.json" >/dev/null
hyperfine -N --warmup 20 --runs 300 --export-json "$out/tessro.json" \
  "$build/cryptoproxy/Tessro version" "$build/bench/tessro_floor" >/dev/null

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def median_runs(name):
    runs = json.load(open(f"{out}/{name}.json"))["benchmarks"]
    return {b["run_name"]: b for b in runs if b.get("aggregate_name") == "median"}
def medians(name):
    return {run: b["real_time"] for run, b in median_runs(name).items()}
none, info, ipc = medians("none"), medians("info"), medians("ipc")
rows = [
    ("orvo_rtd_version, level none", none["BM_Version"], none["BM_VersionJsonFloor"], "JSON floor", 1.5),
    ("orvo_rtd_read_params, level none", none["BM_ReadParams"], none["BM_ReadParamsJsonFloor"], "JSON floor", 1.5),
    ("orvo_rtd_version, level info", info["BM_Version"], info["BM_VersionLoggedFloor"], "logged floor", 1.2),
    ("orvo_rtd_read_params, level info", info["BM_ReadParams"], info["BM_ReadParamsJsonFloor"], "JSON floor", None),
    ("orvo_rtd_server_info, no server", ipc["BM_ServerInfo/0"], ipc["BM_IpcFloor/0"], "IPC floor", 1.2),
    ("orvo_rtd_server_info, server running", ipc["BM_ServerInfo/1"], ipc["BM_IpcFloor/1"], "IPC floor", 1.2),
]
tessro = {r["command"].split("/")[-1]: r["median"] * 1e9 for r in json.load(open(f"{out}/tessro.json"))["results"]}
rows.append(("Tessro version (whole process)", tessro["Tessro version"], tessro["tessro_floor"], "trivial program", 1.2))
print("| measured | time | floor | floor time | ratio | target |")
print("| --- | ---: | --- | ---: | ---: | ---: |")
def show(ns):  # times arrive in nanoseconds
    for unit, scale in (("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.1f} {unit}"
    return f"{ns:.0f} ns"
for name, t, f, floor, target in rows:
    print(f"| {name} | {show(t)} | {floor} | {show(f)} | {t/f:.2f}× | {f'{target}×' if target else '-'} |")
print()
print("| requests | level | threads | requests/s | p99 |")
print("| --- | --- | ---: | ---: | ---: |")
for level in ("none", "info"):
    runs = median_runs(level)
    for method, bench in (("orvo_rtd_version", "BM_VersionThreads"), ("orvo_rtd_read_params", "BM_ReadParamsThreads")):
        for threads in (1, 4, 16):
            b = runs[f"{bench}/real_time/threads:{threads}"]
            print(f"| {method} | {level} | {threads} | {b['items_per_second'] / 1000:.0f} k | {show(b['p99_us'] * 1000)} |")
PY
rm -rf "$out"
