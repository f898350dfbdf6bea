#!/bin/sh
# Start-up of ombrix-ctl against a trivial C program: 300 runs of each in
# ten rounds of 30 (hyperfine -N), the three commands taken in turn in every
# round so that a busy spell of a shared machine falls on all of them alike.
# Prints each command's mean, median and minimum over all its runs and what
# it takes over the trivial program.
# Usage: bench/startup/run.sh [build-dir]
set -eu
b=${1:-build}
ninja -C "$b" ombrix-ctl bench_startup_trivial >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=0
while [ $i -lt 10 ]; do
  # Its advice about outliers is kept back; a failure shows what it said.
  if ! hyperfine -N --warmup 5 --runs 30 --export-json "$tmp/h$i.json" \
    "$b/bench/startup/bench_startup_trivial" \
    "$b/ombrix-ctl --version" \
    "$b/ombrix-ctl agent --help" >/dev/null 2>"$tmp/err"; then
    cat "$tmp/err" >&2
    exit 1
  fi
  i=$((i + 1))
done
/usr/bin/python3 - "$tmp"/h*.json <<'PY'
import json, statistics, sys
times = {}
for p in sys.argv[1:]:
    for x in json.load(open(p))["results"]:
        times.setdefault(x["command"], []).extend(x["times"])
rows = [(c.split("/")[-1], statistics.mean(t) * 1e3, statistics.median(t) * 1e3, min(t) * 1e3) for c, t in times.items()]
base = rows[0]
print("%-28s %5s %8s %8s %8s   %s" % ("command", "runs", "mean", "median", "min", "over the trivial program (mean / median / min)"))
for (name, mean, median, low), t in zip(rows, times.values()):
    over = "" if name == base[0] else "%+.2f / %+.2f / %+.2f ms" % (mean - base[1], median - base[2], low - base[3])
    print("%-28s %5d %5.2f ms %5.2f ms %5.2f ms   %s" % (name, len(t), mean, median, low, over))
PY
