#!/usr/bin/env bash
# Two private engines started at the same moment for two folders take ranges of their own, clear
# of every network the machine had: one folder keeps a range that a bridge of the machine now
# covers and must move on, and a restart keeps the range it took.
# Usage: private-engine.check.sh <path of scripts/test-docker-engine.sh>; exit 77 skips.
set -uo pipefail
script=${1:?path of test-docker-engine.sh}
if [ "$(id -u)" -ne 0 ] || ! command -v dockerd >/dev/null || ! command -v ip >/dev/null; then
    echo "SKIP: starting a private engine needs root, dockerd and ip"
    exit 77
fi

work=$(mktemp -d /tmp/plindor-engine-check.XXXXXX)
taken="plck$$"
cleanup() {
    "$script" stop "$work/a"
    "$script" stop "$work/b"
    ip link delete "$taken" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# No engine answers here, so the script starts its own whatever engine the machine runs.
export DOCKER_HOST="unix://$work/none.sock"

fail() {
    echo "FAIL: $*"
    for f in a b; do
        echo "--- $f: said"; cat "$work/$f.err" 2>/dev/null
        echo "--- $f: engine log"; tail -n 20 "$work/$f/dockerd.log" 2>/dev/null
    done
    echo "--- the machine's routes"; ip -4 route show table all
    exit 1
}

# Every address and route of the machine but the default ones, as a.b.c.d/len.
networks() {
    { ip -4 -o addr show | awk '{ print $4 }'; ip -4 route show table all | awk '{ print ($1 ~ /^[a-z]+$/) ? $2 : $1 }'; } |
        awk '/^[0-9.]+(\/[0-9]+)?$/ { print (index($0, "/") ? $0 : $0 "/32") }'
}
# Succeeds when a.b.c.d/len on input overlaps the given a.b.c.d/len.
overlaps() {
    awk -v range="$1" '
        function value(text,   p) { split(text, p, "."); return ((p[1] * 256 + p[2]) * 256 + p[3]) * 256 + p[4] }
        BEGIN { split(range, r, "/"); found = 0 }
        { split($0, n, "/"); bits = n[2] < r[2] ? n[2] : r[2]; unit = 2 ^ (32 - bits)
          if (int(value(n[1]) / unit) == int(value(r[1]) / unit)) found = 1 }
        END { exit !found }'
}

# A range the machine does not use now, then a bridge of the machine in it, and folder a told
# that it took that range last time.
clash=
for n in $(seq 200 254) $(seq 1 199); do
    networks | overlaps "10.$n.0.0/16" || { clash=$n; break; }
done
[ -n "$clash" ] || { echo "SKIP: the machine's networks cover every 10.N.0.0/16"; exit 77; }
ip link add name "$taken" type bridge && ip addr add "10.$clash.7.1/24" dev "$taken" && ip link set "$taken" up ||
    fail "could not make a bridge in 10.$clash.0.0/16"
mkdir -p "$work/a" "$work/b"
echo "$clash" >"$work/a/network"
before=$(networks)

"$script" start "$work/a" >"$work/a.out" 2>"$work/a.err" &
first=$!
"$script" start "$work/b" >"$work/b.out" 2>"$work/b.err" &
second=$!
wait "$first" "$second"

# Where the engine itself cannot run (the suite's own engine tests skip there too), neither starts.
if [ -z "$(cat "$work/a.out" "$work/b.out")" ] && grep -q "did not start; see" "$work/a.err" &&
    grep -q "did not start; see" "$work/b.err"; then
    echo "SKIP: no private Docker engine can start on this machine:"
    tail -n 5 "$work/a/dockerd.log"
    exit 77
fi
declare -A range
for f in a b; do
    [ -n "$(cat "$work/$f.out")" ] || fail "the engine for $f did not start"
    line=$(grep -c "address pool" "$work/$f.err")
    [ "$line" = 1 ] || fail "the start for $f said which range it took $line times"
    range[$f]=$(sed -n 's/.*bridge \(10\.[0-9]*\)\.0\.1\/24, address pool \1\.128\.0\/17.*/\1.0.0\/16/p' "$work/$f.err")
    [ -n "${range[$f]}" ] || fail "the start for $f named no range"
    if printf '%s\n' "$before" | overlaps "${range[$f]}"; then
        fail "$f took ${range[$f]}, which the machine's networks touch"
    fi
    subnet=$(DOCKER_HOST=$(cat "$work/$f.out") docker network inspect bridge --format '{{range .IPAM.Config}}{{.Subnet}}{{end}}')
    [ "$subnet" = "${range[$f]%.0.0/16}.0.0/24" ] || fail "the engine for $f has its bridge on $subnet, not in ${range[$f]}"
done
[ "${range[a]}" != "${range[b]}" ] || fail "both engines took ${range[a]}"

# Stopped and started again, an engine keeps the range it had.
"$script" stop "$work/b"
"$script" start "$work/b" >"$work/b.out" 2>"$work/b.err" || true
[ -n "$(cat "$work/b.out")" ] || fail "the engine for b did not start again"
grep -q "bridge ${range[b]%.0.0/16}.0.1/24" "$work/b.err" || fail "b moved from ${range[b]} on a restart"

echo "PASS: a took ${range[a]} (not the covered 10.$clash.0.0/16), b took ${range[b]} and kept it"
