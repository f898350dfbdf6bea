#!/bin/sh
# Start-up of ombrix-ctl against a trivial C program, in one hyperfine run.
# Usage: bench/startup/run.sh [build-dir]
set -eu
b=${1:-build}
ninja -C "$b" ombrix-ctl bench_startup_trivial >/dev/null
hyperfine -N --warmup 20 --runs 300 \
  "$b/bench/startup/bench_startup_trivial" \
  "$b/ombrix-ctl --version" \
  "$b/ombrix-ctl agent --help"
