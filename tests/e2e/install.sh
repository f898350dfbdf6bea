#!/bin/sh
# cmake --install of the build tree as a user does it (a prefix of their
# own) and as a packager does it (DESTDIR, prefix /usr), and the build step
# behind it (completion_gen, run as the build runs it). None of them may
# write outside the build tree and the prefix, the system's bash completion
# file included: every run of ombrix-ctl itself writes that file as root.
# Then: each install lists only files under its prefix, the binary is
# stripped, and each script is the installed binary's own
# `completion <shell>` output and loads in its shell, found where README says.
# As root this runs in a mount namespace whose completions folder is an empty
# tmpfs, so other programs' runs cannot touch what it checks; elsewhere the
# system file is saved, compared and put back.
# Usage: install.sh BUILD-DIR COMPLETION-GEN [--in-namespace]
set -u
build=$1
gen=$2
sysdir=/usr/share/bash-completion/completions
sys=$sysdir/ombrix-ctl
if [ "${3:-}" != --in-namespace ] && [ "$(id -u)" = 0 ] && [ -d $sysdir ] &&
  unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private sh "$0" "$build" "$gen" --in-namespace
fi
tmp=$(mktemp -d)
saved=
if [ "${3:-}" = --in-namespace ]; then
  mount -t tmpfs tmpfs $sysdir || exit 1
elif [ -e $sys ]; then
  cp -p $sys "$tmp/saved" && saved=$tmp/saved
fi
state() { { ls -li --time-style=full-iso $sys && cksum <$sys; } 2>/dev/null; }
before=$(state)
restore() {
  if [ -n "$saved" ] && ! cmp -s "$saved" $sys; then cp -p "$saved" $sys; fi
  if [ -z "$before" ]; then rm -f $sys; fi
}
trap 'restore 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0
say() { echo "FAIL $*"; fail=1; }

# The build step, as cli/cmd/ctl/CMakeLists.txt runs it, makes what the build
# tree holds.
for sh in bash zsh fish; do
  if ! "$gen" "$build/ombrix-ctl" $sh "$tmp/gen.$sh"; then say "completion_gen $sh failed"; continue; fi
  cmp -s "$tmp/gen.$sh" "$build/completion/$sh" || say "completion_gen $sh: not what the build tree holds"
done

# install PREFIX [DESTDIR]: the manifest lists only files under PREFIX, and
# they are all there is under DESTDIR/PREFIX.
install() {
  root=${2:-}$1
  if ! DESTDIR=${2:-} cmake --install "$build" --prefix "$1" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    say "cmake --install --prefix $1 ${2:+(DESTDIR $2)} failed"
    return
  fi
  sort "$build/install_manifest.txt" >"$tmp/manifest"
  if grep -v "^$1/" "$tmp/manifest" >"$tmp/outside"; then say "outside the prefix: $(cat "$tmp/outside")"; fi
  find "$root" -type f | sed "s|^${2:-}||" | sort >"$tmp/found"
  cmp -s "$tmp/manifest" "$tmp/found" || say "files under $root are not the manifest's"
}
install "$tmp/user"
install /usr "$tmp/dest"
[ "$(state)" = "$before" ] || say "build or install changed $sys"

for root in "$tmp/user" "$tmp/dest/usr"; do
  bin=$root/bin/ombrix-ctl
  [ -x "$bin" ] || { say "no $bin"; continue; }
  if readelf -S -W "$bin" | grep -q -E ' \.(symtab|debug_info) '; then say "$bin is not stripped"; fi
  for sh in bash zsh fish; do
    case $sh in
      bash) f=$root/share/bash-completion/completions/ombrix-ctl ;;
      zsh) f=$root/share/zsh/site-functions/_ombrix-ctl ;;
      fish) f=$root/share/fish/vendor_completions.d/ombrix-ctl.fish ;;
    esac
    if [ ! -f "$f" ]; then say "no $f"; continue; fi
    "$bin" completion $sh | cmp -s - "$f" || say "$f is not $bin's own 'completion $sh'"
    $sh -n "$f" || say "$f does not parse in $sh"
  done
done

# Each shell finds and loads the user prefix's script the way README says.
p=$tmp/user
# shellcheck disable=SC2016
got=$(XDG_DATA_DIRS="$p/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" bash -c '
  . /usr/share/bash-completion/bash_completion && __load_completion ombrix-ctl && complete -p ombrix-ctl' 2>&1)
case $got in *"-F "*" ombrix-ctl") ;; *) say "bash with XDG_DATA_DIRS: $got" ;; esac
# shellcheck disable=SC2016
got=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -d "$2" && print -r -- $_comps[ombrix-ctl]' \
  _ "$p/share/zsh/site-functions" "$tmp/zcompdump" 2>&1)
[ "$got" = _ombrix-ctl ] || say "zsh with fpath: $got"
mkdir -p "$tmp/home/.config/fish" "$tmp/cwd"
printf 'fish_add_path %s/bin\nset -p fish_complete_path %s/share/fish/vendor_completions.d\n' "$p" "$p" \
  >"$tmp/home/.config/fish/config.fish"
got=$(cd "$tmp/cwd" && HOME="$tmp/home" XDG_CONFIG_HOME= XDG_DATA_HOME= fish -c 'complete -C"ombrix-ctl agent-up"' 2>&1)
[ "$got" = agent-upgrade ] || say "fish with README's config.fish lines: $got"
rm "$tmp/home/.config/fish/config.fish"
got=$(cd "$tmp/cwd" && HOME="$tmp/home" XDG_CONFIG_HOME= XDG_DATA_HOME= PATH="$p/bin:$PATH" \
  XDG_DATA_DIRS="$p/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" fish -c 'complete -C"ombrix-ctl agent-up"' 2>&1)
[ "$got" = agent-upgrade ] || say "fish with XDG_DATA_DIRS and $p/bin on PATH: $got"
exit $fail
