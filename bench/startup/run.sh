#!/bin/sh
# Start-up of ombrix-ctl against a trivial C program, in one hyperfine run
# (300 runs each); prints each command's mean, median and minimum and what
# it takes over the trivial program.
# Usage: bench/startup/run.sh [build-dir]
set -eu
b=${1:-build}
ninja -C "$b" ombrix-ctl bench_startup_trivial >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$tmp/h.json" \
  "$b/bench/startup/bench_startup_trivial" \
  "$b/ombrix-ctl --version" \
  "$b/ombrix-ctl agent --help" >/dev/null
/usr/bin/python3 - "$tmp/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]
print("%-36s %8s %8s %8s   %s" % ("command", "mean", "median", "min", "over the trivial program (mean / median)"))
for x in r:
    over = "" if x is base else "+%.2f / +%.2f ms" % ((x["mean"] - base["mean"]) * 1e3, (x["median"] - base["median"]) * 1e3)
    print("%-36s %5.2f ms %5.2f ms %5.2f ms   %s" % (x["command"].split("/")[-1], x["mean"] * 1e3, x["median"] * 1e3, x["min"] * 1e3, over))
PY
