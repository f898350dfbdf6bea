#!/bin/bash
# Completion as a person meets it: zsh and bash (with bash-completion loaded
# and without it) run on a pty, a pane of a tmux server of our own; a line
# is typed, Tab pressed and the screen read back. A file flag's value in
# each of its forms (-f x, -fx, --filename=x, --image=x) completes the file
# names of the working folder; a value that is no file name offers none.
# Each shell binds ^X^Y to wake a tmux channel: pressed after Tab, it tells
# that the line editor has done with the Tab, so no wait is a guess.
# Usage: completion_pty.sh OMBRIX-CTL
set -u
ctl=$1
tmp=$(mktemp -d)
T=(tmux -S "$tmp/tmux" -f /dev/null)
trap '"${T[@]}" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
command -v tmux >/dev/null || { echo "FAIL no tmux (scripts/install-deps installs it)"; exit 1; }
fail=0

mkdir -p "$tmp/work/fidir" "$tmp/home" "$tmp/bc/completions" "$tmp/zfunc" "$tmp/zdot"
: >"$tmp/work/file1"
: >"$tmp/work/other"
: >"$tmp/work/sp ace"
"$ctl" completion bash >"$tmp/bc/completions/ombrix-ctl"
"$ctl" completion zsh >"$tmp/zfunc/_ombrix-ctl"

# zsh finds the script in $fpath, as installed.
cat >"$tmp/zdot/.zshrc" <<EOF
PS1='> '
fpath=('$tmp/zfunc' \$fpath)
autoload -U compinit && compinit -u -d '$tmp/zcompdump'
tab_done() { tmux -S '$tmp/tmux' wait-for -S "\$PTYSYNC"; }
zle -N tab_done
bindkey '^X^Y' tab_done
EOF
# bash alone sources the script; with bash-completion, its loader finds it.
sync="bind -x '\"\\C-x\\C-y\": tmux -S $tmp/tmux wait-for -S \"\$PTYSYNC\"'"
printf "PS1='> '\nsource %s\n%s\n" "$tmp/bc/completions/ombrix-ctl" "$sync" >"$tmp/bashrc"
printf "PS1='> '\nsource /usr/share/bash-completion/bash_completion\n%s\n" "$sync" >"$tmp/bashrc-bc"
# Ambiguous candidates are listed on the first Tab, as zsh does.
printf 'set show-all-if-ambiguous on\nset bell-style none\n' >"$tmp/inputrc"

# One server for the whole run: without a session it would exit, and the
# next session could reach it while it does.
"${T[@]}" new-session -d -s keep -- cat

n=0
# screen SHELL LINE NAME: types LINE into a new SHELL in a session NAME
# (also its channel, so that no wake-up of an earlier shell is taken for
# this one's), presses Tab and prints the screen without its blank end, a
# "|" where the cursor is.
screen() {
  local s=$3 i
  local -a sh
  case $1 in
    zsh) sh=(zsh -i) ;;
    bash) sh=(bash --noprofile --rcfile "$tmp/bashrc" -i) ;;
    bash-completion) sh=(bash --noprofile --rcfile "$tmp/bashrc-bc" -i) ;;
  esac
  "${T[@]}" new-session -d -s "$s" -x 120 -y 20 -c "$tmp/work" -- env -i PATH="$PATH" TERM=screen \
    LC_ALL=C HOME="$tmp/home" ZDOTDIR="$tmp/zdot" INPUTRC="$tmp/inputrc" \
    BASH_COMPLETION_USER_DIR="$tmp/bc" PTYSYNC="$s" "${sh[@]}"
  # Keys typed before the prompt would be echoed by the terminal, not edited.
  for ((i = 0; i < 200; i++)); do
    [[ $("${T[@]}" capture-pane -p -t "$s") == '>'* ]] && break
    sleep 0.1
  done
  ((i < 200)) || echo "(no prompt from $1 within 20 s)"
  "${T[@]}" send-keys -t "$s" -l -- "$2"
  "${T[@]}" send-keys -t "$s" Tab C-x C-y
  timeout 10 "${T[@]}" wait-for "$s" || echo "(no answer from $1 within 10 s)"
  "${T[@]}" capture-pane -p -t "$s" |
    awk -v at="$("${T[@]}" display -p -t "$s" '#{cursor_y} #{cursor_x}')" '
      BEGIN { split(at, c, " ") }
      NR == c[1] + 1 { $0 = sprintf("%-" c[2] "s", $0); $0 = substr($0, 1, c[2]) "|" substr($0, c[2] + 1) }
      { print }' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
  "${T[@]}" kill-session -t "$s"
}

# check LINE AFTER ZSH-LIST BASH-LIST: after Tab the line reads AFTER (the
# cursor at "|"); where a shell lists candidates, zsh shows them below the
# line, bash above a new prompt. An empty list: none shown.
check() {
  local line=$1 after=$2 want sh got
  for sh in zsh bash bash-completion; do
    case $sh in
      zsh) want="> $after${3:+$'\n'$3}" ;;
      *) want="${4:+> $line$'\n'$4$'\n'}> $after" ;;
    esac
    n=$((n + 1))
    got=$(screen $sh "$line" "c$n")
    if [ "$got" == "$want" ]; then
      echo "ok $sh: $line"
    else
      printf 'FAIL %s: %s\n--- want\n%s\n--- got\n%s\n' "$sh" "$line" "$want" "$got"
      fail=1
    fi
  done
}

u="ombrix-ctl agent update"
# Ambiguous: a file and a folder, listed.
# bash's own file names mark a folder outside the column width.
check "$u -f fi" "$u -f fi|" "fidir/  file1" "fidir/ file1"
check "$u -ffi" "$u -ffi|" "fidir/  file1" "-ffidir/  -ffile1"
check "ombrix-ctl domain create --filename=fi" "ombrix-ctl domain create --filename=fi|" "fidir/  file1" "fidir/ file1"
check "ombrix-ctl plugin create --image=fi" "ombrix-ctl plugin create --image=fi|" "fidir/  file1" "fidir/ file1"
# One candidate, put in place: the flag's part stays, a space ends a file,
# none a folder.
check "$u -ffil" "$u -ffile1 |"
check "$u -ffid" "$u -ffidir/|"
check "ombrix-ctl domain create --filename=fil" "ombrix-ctl domain create --filename=file1 |"
check "ombrix-ctl plugin create --image=fid" "ombrix-ctl plugin create --image=fidir/|"
# A space in the name is quoted as the shell reads it back.
check "$u -fsp" "$u -fsp\\ ace |"
# The word after a file name in its flag's word is a flag again.
check "$u -ffile1 --ti" "$u -ffile1 --timeout |"
# --ip's value is no file name, in any form.
check "ombrix-ctl --ip=fi" "ombrix-ctl --ip=fi|"
check "ombrix-ctl -ifi" "ombrix-ctl -ifi|"
check "ombrix-ctl --ip fi" "ombrix-ctl --ip fi|"
exit $fail
