#!/bin/bash
# The default of --ip in network namespaces of our own: no default route,
# two default routes, and an interface whose first address is IPv6.
# Exits 77 (skipped) where namespaces cannot be made.
set -u
ctl=$1
ns="ombrix-t$$"
cleanup() { ip netns del "$ns-a" 2>/dev/null; ip netns del "$ns-b" 2>/dev/null; ip netns del "$ns-c" 2>/dev/null; }
trap cleanup EXIT
if ! ip netns add "$ns-a" 2>/dev/null; then
  echo "skipped: cannot create network namespaces here"
  exit 77
fi
default_ip() {
  ip netns exec "$1" "$ctl" --help | sed -n 's/.*--ip string.*(default "\(.*\)")$/\1/p'
}
fail=0
check() {
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', want '$3'"; fail=1; else echo "ok $1: $2"; fi
}

ip -n "$ns-a" link set lo up
check "no default route" "$(default_ip "$ns-a")" "127.0.0.1"

ip netns add "$ns-b"
ip -n "$ns-b" link set lo up
for i in 1 2; do
  ip -n "$ns-b" link add d$i type veth peer name p$i
  ip -n "$ns-b" addr add 10.$i.0.1/24 dev d$i
  ip -n "$ns-b" link set p$i up
  ip -n "$ns-b" link set d$i up
done
ip -n "$ns-b" route add default via 10.1.0.254 dev d1 metric 10
ip -n "$ns-b" route add default via 10.2.0.254 dev d2 metric 100
check "two default routes" "$(default_ip "$ns-b")" "10.2.0.1"

ip netns add "$ns-c"
ip -n "$ns-c" link add d3 type veth peer name p3
ip -n "$ns-c" addr add fd00::7/64 dev d3 nodad
ip -n "$ns-c" link set p3 up
ip -n "$ns-c" link set d3 up
ip -n "$ns-c" route add default dev d3
check "IPv6 address first" "$(default_ip "$ns-c")" "fd00::7"
exit $fail
