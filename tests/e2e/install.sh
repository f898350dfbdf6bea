#!/bin/sh
# cmake --install of the build tree into a temporary prefix: the binary and
# its bash, zsh and fish completion scripts, each one the binary's own output
# and accepted by its shell's parser.
set -u
build="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! cmake --install "$build" --prefix "$tmp" >"$tmp/log" 2>&1; then
  cat "$tmp/log"
  exit 1
fi
fail=0
bin="$tmp/bin/ombrix-ctl"
[ -x "$bin" ] || { echo "FAIL no $bin"; fail=1; }
check() {  # shell, installed file, syntax check command
  f="$tmp/$2"
  if [ ! -f "$f" ]; then echo "FAIL $1: no $2"; fail=1; return; fi
  if ! "$build/ombrix-ctl" completion "$1" | cmp -s - "$f"; then echo "FAIL $1: $2 differs"; fail=1; fi
  command -v "$3" >/dev/null || return 0
  if ! "$3" -n "$f"; then echo "FAIL $1: $2 does not parse"; fail=1; fi
}
check bash share/bash-completion/completions/ombrix-ctl bash
check zsh share/zsh/site-functions/_ombrix-ctl zsh
check fish share/fish/vendor_completions.d/ombrix-ctl.fish fish
exit $fail
