#!/bin/sh
# Parse and print a 20 MB controller reply (10,000 agents) with our JSON value
# against `jq .` on the same file, in one run. Prints the times, their ratio
# and the peak resident sizes. Usage: bench/json/run.sh [BUILD_DIR] [RUNS]
set -eu
B=${1:-build}
RUNS=${2:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$B/bench/json/json_gen_agents" 10000 > "$tmp/agents.json"
size=$(stat -c %s "$tmp/agents.json")

# Median wall time in ms of RUNS runs of a command, output discarded.
median() {
  i=0
  : > "$tmp/times"
  while [ "$i" -lt "$RUNS" ]; do
    s=$(date +%s%N)
    "$@" > /dev/null
    e=$(date +%s%N)
    echo $(( (e - s) / 1000000 )) >> "$tmp/times"
    i=$((i + 1))
  done
  sort -n "$tmp/times" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }

ours=$(median "$B/bench/json/json_reprint" "$tmp/agents.json")
jqms=$(median jq . "$tmp/agents.json")
ours_kb=$(peak "$B/bench/json/json_reprint" "$tmp/agents.json")
jq_kb=$(peak jq . "$tmp/agents.json")
awk -v size="$size" -v o="$ours" -v j="$jqms" -v ok="$ours_kb" -v jk="$jq_kb" 'BEGIN {
  printf "input            %.1f MB\n", size / 1e6
  printf "json_reprint     %d ms, peak %.1f MB (%.2f x input)\n", o, ok / 1024, ok * 1024 / size
  printf "jq .             %d ms, peak %.1f MB (%.2f x input)\n", j, jk / 1024, jk * 1024 / size
  printf "speed-up         %.1f x\n", (o > 0 ? j / o : 0)
}'
