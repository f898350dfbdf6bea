#!/bin/bash
# Faults of the files the binary reads and writes. Input files that are a
# folder or binary bytes: one message naming the file, exit status 1, and
# nothing sent. The completion script, in a mount namespace of its own: a
# symlink in its place is replaced, never written through; a missing or
# unusable folder, or a write past the file-size limit, is ignored silently
# (nothing left behind) and the command's own outcome stays.
# Exits 77 (skipped) where a mount namespace cannot be made.
set -u
ctl=$1
fail=0
check() { # name, want, got
  if [ "$2" == "$3" ]; then echo "ok $1"; else printf 'FAIL %s\n--- want\n%s\n--- got\n%s\n' "$1" "$2" "$3"; fail=1; fi
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/folder"
printf '\000\377\376binary\001\002\000%%YAML\n\000' > "$dir/binary"

# Nothing listens on port 1: a request sent would fail with "curl (".
for leaf in "domain create" "subdomain create" "agent-group-config update" "domain additional-resource apply"; do
  for f in folder binary; do
    # shellcheck disable=SC2086
    out=$("$ctl" --api-port 1 --timeout 2s $leaf -f "$dir/$f" 2>&1); st=$?
    check "$leaf -f $f: status" 1 "$st"
    check "$leaf -f $f: one line" 1 "$(printf '%s\n' "$out" | wc -l)"
    case $out in
      *"curl ("*) check "$leaf -f $f: nothing sent" "no request" "$out" ;;
      "") check "$leaf -f $f: a message" "a message" "" ;;
    esac
    if [ "$f" = folder ]; then
      case $out in *"$dir/folder"*) ;; *) check "$leaf -f folder: names the file" "$dir/folder" "$out" ;; esac
    fi
  done
done

# The completion script: /usr/share/bash-completion is a fresh tmpfs here.
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: cannot create mount namespaces here"
  exit $((fail ? 1 : 77))
fi
want=$("$ctl" ingester tc 1585292760 2>&1; echo "status=$?")
# shellcheck disable=SC2016
got=$(unshare -m --propagation private bash -c '
  ctl=$1 dir=$2 comp=/usr/share/bash-completion/completions
  mount -t tmpfs tmpfs /usr/share/bash-completion || exit 99
  run() { "$ctl" ingester tc 1585292760 2>&1; echo "status=$?"; }
  echo "== missing folder"; run; ls -A /usr/share/bash-completion
  echo "== a file in its place"; : > $comp; run; ls -l $comp | cut -c1
  rm $comp; mkdir $comp
  echo keep > "$dir/target"
  ln -s "$dir/target" $comp/ombrix-ctl
  echo "== symlink"; run; cat "$dir/target"; [ -L $comp/ombrix-ctl ] && echo link || echo replaced
  ln -sf "$dir/absent" $comp/ombrix-ctl
  echo "== dangling symlink"; run; [ -e "$dir/absent" ] && echo written-through || echo absent
  ls -A $comp
  rm -rf $comp; mkdir $comp
  echo "== past the file-size limit"; prlimit --fsize=4096 "$ctl" ingester tc 1585292760 2>&1; echo "status=$?"
  echo "left: $(ls -A $comp)"
' _ "$ctl" "$dir")
check "completion faults" "== missing folder
$want
== a file in its place
$want
-
== symlink
$want
keep
replaced
== dangling symlink
$want
absent
ombrix-ctl
== past the file-size limit
$want
left: " "$got"
exit $fail
