#!/usr/bin/env bash
# Starts or stops a private Docker engine for the tests of one build folder:
#   test-docker-engine.sh start <state dir>   prints the DOCKER_HOST to use, or nothing
#   test-docker-engine.sh stop <state dir>
# The engine keeps everything under the state folder (socket, data root, exec root, pid file)
# and has a bridge and an address pool of its own: one 10.N.0.0/16 that no address or route of
# the machine touches when it starts (another engine's bridge included), kept in the state folder
# for the next start while it stays free. Engines of several build folders so get ranges of their
# own, also when they start at the same moment, and none takes over a network the machine's LAN
# or VPN uses. What they still share is the host's loopback: their containers' published ports
# come from one port space. It does not touch the host's packet filter: the tests need nothing
# beyond the host and the containers on its bridge.
set -uo pipefail

action=${1:?start or stop}
state=$(mkdir -p "${2:?state folder}" && cd "$2" && pwd)
pidfile="$state/dockerd.pid"
socket="$state/docker.sock"

rangefile="$state/network"
hash=$(printf '%s' "$state" | cksum | cut -d' ' -f1)
bridge="plbr$(printf '%08x' "$hash" | cut -c1-8)"
# Held by every start on the machine while it chooses a range and brings its bridge up, so that
# two starts at once never see the same range free.
lockfile=/run/lock/plindor-test-docker-engine.lock
[ -d /run/lock ] || lockfile=/tmp/plindor-test-docker-engine.lock

# The networks the machine has: every interface address and every route but the default ones, as
# a.b.c.d/len lines.
machine_networks() {
    {
        ip -4 -o addr show 2>/dev/null | awk '{ print $4 }'
        ip -4 route show table all 2>/dev/null | awk '
            $1 ~ /^(local|broadcast|unicast|unreachable|blackhole|prohibit|throw|multicast|anycast|nat)$/ { $1 = ""; $0 = $0 }
            $1 != "default" { print $1 }'
    } | awk '/^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(\/[0-9]+)?$/ { print (index($0, "/") ? $0 : $0 "/32") }'
}

# Succeeds when the second octet N leaves 10.N.0.0/16 clear of every network given on input.
range_is_free() {
    awk -v n="$1" '
        function value(text,   part) { split(text, part, "."); return ((part[1] * 256 + part[2]) * 256 + part[3]) * 256 + part[4] }
        BEGIN { mine = value("10." n ".0.0"); clash = 0 }
        {
            split($0, prefix, "/")
            length_ = prefix[2] + 0
            shortest = length_ < 16 ? length_ : 16
            unit = 2 ^ (32 - shortest)
            if (int(value(prefix[1]) / unit) == int(mine / unit)) clash = 1
        }
        END { exit clash }'
}

# Removes the bridges our engine made for its own networks (br-<id>, in its range). Only while our
# own bridge still stands: it has held the range since, so no one else can have taken it.
remove_engine_bridges() {
    [ -f "$rangefile" ] && ip link show "$bridge" >/dev/null 2>&1 || return 0
    local octet
    octet=$(cat "$rangefile")
    ip -4 -o addr show 2>/dev/null | awk -v net="10.$octet." '$2 ~ /^br-/ && index($4, net) == 1 { print $2 }' |
        sort -u | while read -r link; do ip link delete "$link" 2>/dev/null; done
}

stop_engine() {
    if [ -f "$pidfile" ]; then
        pid=$(cat "$pidfile")
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid"
            for _ in $(seq 1 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
        fi
        rm -f "$pidfile"
    fi
    remove_engine_bridges
    ip link delete "$bridge" 2>/dev/null || true
}

case "$action" in
stop)
    stop_engine
    exit 0
    ;;
start)
    ;;
*)
    echo "usage: $0 start|stop <state folder>" >&2
    exit 2
    ;;
esac

# An engine that answers already (the machine's own, or one this script left running) is used.
if [ -n "${DOCKER_HOST:-}" ] && docker info >/dev/null 2>&1; then
    echo "$DOCKER_HOST"
    exit 0
fi
if [ -z "${DOCKER_HOST:-}" ] && docker info >/dev/null 2>&1; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ] || ! command -v dockerd >/dev/null; then
    exit 0
fi
stop_engine

# A booted machine has its control groups mounted (systemd does it); a bare root or a container may
# not, and the engine refuses to start without them ("Devices cgroup isn't mounted"). They are
# mounted here as the engine's own init script does: the version 1 hierarchies when the machine
# uses them, else the unified one.
mount_cgroups() {
    [ -d /sys/fs/cgroup ] && [ -e /proc/cgroups ] || return 0
    mountpoint -q /sys/fs/cgroup && return 0
    if awk '!/^#/ && $2 != 0 { found = 1 } END { exit !found }' /proc/cgroups; then
        mount -t tmpfs -o uid=0,gid=0,mode=0755 cgroup /sys/fs/cgroup || return 0
        for controller in $(awk '!/^#/ && $4 == 1 { print $1 }' /proc/cgroups); do
            mkdir -p "/sys/fs/cgroup/$controller"
            mount -n -t cgroup -o "$controller" cgroup "/sys/fs/cgroup/$controller" 2>/dev/null ||
                rmdir "/sys/fs/cgroup/$controller"
        done
    else
        mount -t cgroup2 cgroup2 /sys/fs/cgroup || true
    fi
}
mount_cgroups

mkdir -p "$state/data" "$state/exec"
# The range: the one kept from the last start while it is still free, else the first free one
# from 10.200 up and round (older copies of this script took 10.100-10.199 without looking).
exec 9>"$lockfile"
if ! flock -w 120 9; then
    echo "the private Docker engine did not start: another start held $lockfile for 2 minutes" >&2
    exit 0
fi
networks=$(machine_networks)
kept=$(cat "$rangefile" 2>/dev/null)
octet=
for candidate in $kept $(seq 200 254) $(seq 1 199); do
    case "$candidate" in '' | *[!0-9]*) continue ;; esac
    [ "$candidate" -ge 1 ] && [ "$candidate" -le 254 ] || continue
    if printf '%s\n' "$networks" | range_is_free "$candidate"; then
        octet=$candidate
        break
    fi
done
if [ -z "$octet" ]; then
    echo "the private Docker engine did not start: the machine's networks cover every 10.N.0.0/16" >&2
    exit 0
fi
# Networks the engine stored in another range would come back on their old addresses.
[ "$octet" = "$kept" ] || rm -rf "$state/data/network"
printf '%s\n' "$octet" >"$rangefile"
if ! { ip link add name "$bridge" type bridge && ip addr add "10.$octet.0.1/24" dev "$bridge" &&
    ip link set "$bridge" up; }; then
    ip link delete "$bridge" 2>/dev/null
    exit 0
fi
# Released before the engine starts, which would otherwise inherit the lock and hold it.
exec 9>&-
echo "private Docker engine for $state: bridge 10.$octet.0.1/24, address pool 10.$octet.128.0/17" >&2
# overlay2 first; where the data folder cannot carry it (it sits on an overlay file system itself,
# as inside a container or a throw-away copy of a root), the engine refuses to start with it and
# the copying vfs driver, slower but working on any file system, takes its place.
start_engine() {  # start_engine DRIVER: 0 once the engine answers, 1 when it ended or never answered
    dockerd --host "unix://$socket" --data-root "$state/data" --exec-root "$state/exec" \
        --pidfile "$pidfile" --bridge "$bridge" --iptables=false --ip-masq=false --ip-forward=false \
        --default-address-pool "base=10.$octet.128.0/17,size=24" --storage-driver "$1" \
        >>"$state/dockerd.log" 2>&1 &
    local pid=$!
    # A deadline, not a count of tries: on a busy machine the engine and each `docker info` take
    # far longer to come up than on a quiet one.
    local deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if DOCKER_HOST="unix://$socket" docker info >/dev/null 2>&1; then
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
}

: >"$state/dockerd.log"
for driver in overlay2 vfs; do
    echo "== storage driver $driver" >>"$state/dockerd.log"
    if start_engine "$driver"; then
        echo "unix://$socket"
        exit 0
    fi
    rm -f "$pidfile"
done
echo "the private Docker engine did not start; see $state/dockerd.log" >&2
stop_engine
exit 0
