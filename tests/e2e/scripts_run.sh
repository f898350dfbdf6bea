#!/bin/sh
# scripts/run against a stub build: progress and errors reach standard error,
# an up-to-date build says nothing, a failed build runs nothing and exits 1,
# and only the binary is built (no test or benchmark).
set -u
src="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/build"
cp "$src/scripts/run" "$tmp/scripts/run"
printf '#!/bin/sh\necho "ran $*"\n' >"$tmp/build/ombrix-ctl"
chmod +x "$tmp/build/ombrix-ctl"
fail=0
check() {  # name, build script body, expected stdout, expected stderr, expected status
  printf '#!/bin/sh\n%s\n' "$2" >"$tmp/scripts/build"
  chmod +x "$tmp/scripts/build"
  out=$("$tmp/scripts/run" a b 2>"$tmp/err"); status=$?
  err=$(cat "$tmp/err")
  if [ "$out" != "$3" ] || [ "$err" != "$4" ] || [ "$status" != "$5" ]; then
    echo "FAIL $1: out=[$out] err=[$err] status=$status"
    fail=1
  fi
}
check progress 'echo "[1/2] Building CXX object a.o"; echo "[2/2] Linking ombrix-ctl"' \
  "ran a b" "[1/2] Building CXX object a.o
[2/2] Linking ombrix-ctl" 0
check up-to-date 'echo "[0/2] Re-checking globbed directories..."; echo "[1/1] version values"; echo "ninja: no work to do."' \
  "ran a b" "" 0
check only-the-binary 'echo "build: $*"' "ran a b" "build: build ombrix-ctl" 0
check failure 'echo "a.cpp:1:1: error: x" >&2; exit 3' \
  "" "a.cpp:1:1: error: x
scripts/run: the build failed (see above)" 1
exit $fail
