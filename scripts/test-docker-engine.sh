#!/usr/bin/env bash
# Starts or stops a private Docker engine for the tests of one build folder:
#   test-docker-engine.sh start <state dir>   prints the DOCKER_HOST to use, or nothing
#   test-docker-engine.sh stop <state dir>
# The engine keeps everything under the state folder (socket, data root, exec root, pid file)
# and has a bridge and address pools of its own, derived from the folder's path, so that test
# runs of several build folders on one machine never meet. It does not touch the host's packet
# filter: the tests need nothing beyond the host and the containers on its bridge.
set -uo pipefail

action=${1:?start or stop}
state=$(mkdir -p "${2:?state folder}" && cd "$2" && pwd)
pidfile="$state/dockerd.pid"
socket="$state/docker.sock"

hash=$(printf '%s' "$state" | cksum | cut -d' ' -f1)
bridge="plbr$(printf '%08x' "$hash" | cut -c1-8)"
octet=$((100 + hash % 100))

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
if ! ip link show "$bridge" >/dev/null 2>&1; then
    ip link add name "$bridge" type bridge || exit 0
    ip addr add "10.$octet.0.1/24" dev "$bridge" || exit 0
    ip link set "$bridge" up || exit 0
fi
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
