#!/bin/bash
# The frame end to end: version text, usage errors, help, registration order
# and the completion script.
set -u
ctl=$1
fail=0
t() { # name, want, got
  if [ "$2" == "$3" ]; then echo "ok $1"; else printf 'FAIL %s\n--- want\n%s\n--- got\n%s\n' "$1" "$2" "$3"; fail=1; fi
}
comp=/usr/share/bash-completion/completions/ombrix-ctl

# --version: six lines, nothing else, no completion script.
rm -f "$comp"
out=$("$ctl" --version; echo "status=$?")
t "version first line" "Name: ombrix-ctl corvale edition" "$(printf '%s\n' "$out" | head -1)"
t "version labels" "Name|Branch|CommitID|RevCount|Compiler|CompileTime|status=0" \
  "$(printf '%s\n' "$out" | sed 's/: .*//' | paste -sd'|')"
t "no completion on --version" "absent" "$([ -e "$comp" ] && echo present || echo absent)"
t "-v same text" "$("$ctl" --version)" "$("$ctl" -v)"
t "agent list --version" "$("$ctl" --version)" "$("$ctl" agent list --version)"

# Usage errors: "Error: " and usage on stderr, status 2.
err=$("$ctl" agent-group list --nosuchflag 2>&1 >/dev/null); st=$?
t "unknown flag status" 2 "$st"
t "unknown flag line" "Error: unknown flag: --nosuchflag" "$(printf '%s\n' "$err" | head -1)"
t "usage follows" "Usage:" "$(printf '%s\n' "$err" | sed -n 2p)"
err=$("$ctl" --api-port -1 agent 2>&1 >/dev/null); st=$?
t "negative uint32" 2 "$st"
err=$("$ctl" --org-id 4294967296 agent 2>&1 >/dev/null); st=$?
t "too large uint32" 2 "$st"

# No arguments, or a word naming no group: root help, status 0.
out=$("$ctl"); st=$?
t "bare status" 0 "$st"
t "bare help head" "ombrix server tool" "$(printf '%s\n' "$out" | head -1)"
t "unknown word is help" "$out" "$("$ctl" nosuchgroup)"
order=$(printf '%s\n' "$out" | sed -n '/^Available Commands:/,/^$/p' | awk 'NR>1 && NF>1{print $1}' | paste -sd' ')
t "registration order" "agent agent-upgrade agent-group agent-group-config domain subdomain genesis cloud recorder halcyra.check vpc server repo plugin prometheus promql pcap-policy help completion ingester" "$order"

# The completion script: written by any other run, loads in bash, completes.
"$ctl" agent --help >/dev/null
t "completion written" "present" "$([ -f "$comp" ] && echo present || echo absent)"
t "file equals completion bash" "$(cat "$comp")" "$("$ctl" completion bash)"
complete_words() { # words...: prints the candidates for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($#-1)); _ombrix_ctl; printf "%s\n" "${COMPREPLY[@]}"' _ "$comp" "$@" | paste -sd' '
}
t "complete -p" "complete -o default -F _ombrix_ctl ombrix-ctl" "$(bash -c 'source "$1"; complete -p ombrix-ctl' _ "$comp")"
t "groups" "agent agent-upgrade agent-group agent-group-config" "$(complete_words ombrix-ctl agent)"
t "after root flag with value" "plugin prometheus promql pcap-policy" "$(complete_words ombrix-ctl --ip 1.2.3.4 p)"
t "root flags" "--timeout" "$(complete_words ombrix-ctl agent --ti)"
t "completion leaf" "bash zsh fish" "$(complete_words ombrix-ctl completion '')"
t "help completes commands" "agent agent-upgrade agent-group agent-group-config" "$(complete_words ombrix-ctl help agent)"
t "help completes sub-commands" "list delete update update-example rebalance" "$(complete_words ombrix-ctl help agent '')"

# zsh: the script registers itself with compinit and completes as bash does.
zs=$("$ctl" completion zsh)
t "zsh registers" "_ombrix_ctl" "$(zsh -f -c 'autoload -U compinit; compinit -u -D; eval "$1"; print -r -- ${_comps[ombrix-ctl]}' _ "$zs")"
zsh_words() { # words...: the candidates zsh would add for the last word
  zsh -f -c 'compdef(){ :; }; compadd(){ shift 2; print -r -- "$@"; }; _files(){ print -r -- FILES; }; eval "$1"; shift; words=("$@"); CURRENT=$#; _ombrix_ctl' _ "$zs" "$@"
}
t "zsh groups" "agent agent-upgrade agent-group agent-group-config" "$(zsh_words ombrix-ctl agent)"
t "zsh after root flag" "plugin prometheus promql pcap-policy" "$(zsh_words ombrix-ctl --ip 1.2.3.4 p)"
t "zsh flags" "--timeout" "$(zsh_words ombrix-ctl agent --ti)"
t "zsh help" "list delete update update-example rebalance" "$(zsh_words ombrix-ctl help agent '')"
t "zsh files after -f" "FILES" "$(zsh_words ombrix-ctl agent update -f '')"
t "zsh files after --image" "FILES" "$(zsh_words ombrix-ctl plugin create --image '')"
t "zsh no files after --ip" "" "$(zsh_words ombrix-ctl --ip '')"

# zsh, both ways of loading: sourced after compinit, and autoloaded from
# $fpath as _ombrix-ctl, where the first call (the first Tab) completes.
zdir=$(mktemp -d)
trap 'rm -rf "$zdir"' EXIT
printf '%s\n' "$zs" > "$zdir/_ombrix-ctl"
mkdir "$zdir/files" && : > "$zdir/files/pick.yaml"
t "zsh sourced registers" "_ombrix_ctl" "$(zsh -f -c 'autoload -U compinit; compinit -u -D; source "$1"; print -r -- ${_comps[ombrix-ctl]}' _ "$zdir/_ombrix-ctl")"
zsh_autoloaded() { # words...: candidates of the first call, the function then registered, candidates of the next call
  zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D; compadd(){ shift 2; print -r -- "$@"; }
    shift; words=("$@"); CURRENT=$#; f=${_comps[ombrix-ctl]}; print -r -- "$f"; $f; print -r -- ${_comps[ombrix-ctl]}; ${_comps[ombrix-ctl]}' _ "$zdir" "$@" | paste -sd'|'
}
t "zsh autoloaded first Tab" "_ombrix-ctl|agent agent-upgrade agent-group agent-group-config|_ombrix_ctl|agent agent-upgrade agent-group agent-group-config" "$(zsh_autoloaded ombrix-ctl agent)"

# fish: loaded from the script, asked through complete -C (fish sorts).
fs=$("$ctl" completion fish)
fish_words() { # command line: the candidates fish offers at its end
  fish --no-config -c 'printf "%s\n" $argv[1] | source; complete -C $argv[2]' "$fs" "$1" | paste -sd' '
}
t "fish groups" "agent agent-group agent-group-config agent-upgrade" "$(fish_words 'ombrix-ctl agent')"
t "fish after root flag" "pcap-policy plugin prometheus promql" "$(fish_words 'ombrix-ctl --ip 1.2.3.4 p')"
t "fish flags" "--timeout" "$(fish_words 'ombrix-ctl agent --ti')"
t "fish help" "delete list rebalance update update-example" "$(fish_words 'ombrix-ctl help agent ')"
t "fish files after -f" "$zdir/files/pick.yaml" "$(fish_words "ombrix-ctl agent update -f $zdir/files/")"
t "fish files after --filename" "$zdir/files/pick.yaml" "$(fish_words "ombrix-ctl domain create --filename $zdir/files/")"
t "fish files after --image" "$zdir/files/pick.yaml" "$(fish_words "ombrix-ctl plugin create --image $zdir/files/p")"
t "fish no files after --ip" "" "$(fish_words "ombrix-ctl --ip $zdir/files/")"
# The value in the same word as its flag.
t "fish files after --filename=" "--filename=$zdir/files/pick.yaml" "$(fish_words "ombrix-ctl domain create --filename=$zdir/files/")"
t "fish files after --image=" "--image=$zdir/files/pick.yaml" "$(fish_words "ombrix-ctl plugin create --image=$zdir/files/p")"
t "fish files after -f<file>" "-f$zdir/files/pick.yaml" "$(fish_words "ombrix-ctl agent update -f$zdir/files/")"
t "fish files after --filename= in the working folder" "--filename=pick.yaml" "$(cd "$zdir/files" && fish_words "ombrix-ctl domain create --filename=")"
t "fish then the next word" "--timeout" "$(fish_words "ombrix-ctl agent update -f$zdir/files/pick.yaml --ti")"
t "fish no files after --ip=" "" "$(fish_words "ombrix-ctl --ip=$zdir/files/")"
t "fish no files after -i<value>" "" "$(fish_words "ombrix-ctl -i$zdir/files/")"
exit $fail
