#!/usr/bin/env bash
# Imports a small base image made of this machine's own programs (bash, sh, git, core
# utilities) and their libraries, for tests on an engine that cannot pull:
#   make-base-image.sh <image reference> [more programs...]
# Does nothing when the image exists already.
set -euo pipefail
image=${1:?image reference}
shift
docker image inspect "$image" >/dev/null 2>&1 && exit 0

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

programs=(bash sh git cat ls mkdir rm cp mv env id sleep printf echo head tail tr sed grep wc touch chmod date true false test uname dirname basename readlink "$@")
paths=()
for p in "${programs[@]}"; do
    paths+=("$(type -P "$p")")
done

copy() {
    local src=$1
    [ -e "$root$src" ] && return 0
    mkdir -p "$root$(dirname "$src")"
    cp -aL "$src" "$root$src"
}
libs=()
for p in "${paths[@]}"; do
    copy "$p"
    while read -r lib; do libs+=("$lib"); done < <(ldd "$p" 2>/dev/null | grep -o '/[^ ]*' || true)
done
for lib in $(printf '%s\n' "${libs[@]}" | sort -u); do copy "$lib"; done
# Debian's node loads a few of its own modules from /usr/share/nodejs as it starts, named by
# path inside its library, and aborts without them.
for file in "${paths[@]}" $(printf '%s\n' "${libs[@]}" | sort -u); do
    grep -aoE '/usr/share/nodejs/[A-Za-z0-9._/-]+[.]js' "$file" || true
done | sort -u | while read -r module; do
    if [ -f "$module" ]; then copy "$module"; fi
done
# Programs are looked up in /usr/bin and /bin alike.
for dir in bin sbin lib lib64; do
    [ -e "$root/$dir" ] || [ ! -d "$root/usr/$dir" ] || ln -s "usr/$dir" "$root/$dir"
done
mkdir -p "$root/tmp" "$root/etc" "$root/workspace" "$root/home/node"
chmod 1777 "$root/tmp"
printf 'root:x:0:0:root:/root:/bin/bash\nnode:x:1000:1000::/home/node:/bin/bash\n' >"$root/etc/passwd"
printf 'root:x:0:\nnode:x:1000:\n' >"$root/etc/group"
chown 1000:1000 "$root/workspace" "$root/home/node"
tar -C "$root" -c . | docker import -c 'ENV PATH=/usr/local/bin:/usr/bin:/bin' - "$image" >/dev/null
