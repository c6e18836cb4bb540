#!/usr/bin/env bash
# Installs the dependencies, builds what it runs (the programs and the stand-ins, no tests),
# and shows both modules at work against the stand-ins. Everything runs in a scratch folder
# with a TMPDIR of its own; at the end, and on any failure, the servers it started are stopped
# and the System V objects it made (keyed by its own files, made by its user while it ran) are
# removed: never another user's, nor one that was there before.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
echo "=== Configuring $build ==="
cmake --preset default -B "$build" >/dev/null
echo "=== Building the programs and the stand-ins the demo runs ==="
cmake --build "$build" -j"$(nproc)" --target Tessro OrvoCrypto orvo-host-standin \
  OrvoRTD_testvariant OrvoRTDServer_standin orvo-rtdctl
root=$PWD/$build

# A scratch home, working folder and TMPDIR: the settings file, the log, the status segment's
# key file and the status semaphore's key file all live there.
demo=$root/demo
rm -rf "$demo" && mkdir -p "$demo/home" "$demo/other" "$demo/tmp"
export TMPDIR=$demo/tmp
rtdctl=("$root/rtdctl/orvo-rtdctl" --library "$root/standins/rtd-test-variant/libOrvoRTD.so")

# The System V key Qt makes of a key file: ftok(file, 'Q').
ipc_key() {
  local device inode
  read -r device inode < <(stat -c '%d %i' "$1")
  printf '0x%08x' $(((0x51 << 24) | ((device & 0xff) << 16) | (inode & 0xffff)))
}

# The System V objects as the kernel lists them, one a line: kind ("m" a segment, "s" a
# semaphore), id, key (as ipc_key writes it), how many attach it (0 for a semaphore), owner's
# and creator's user ids, the time it was made or last changed, and the pid that made it (a
# segment's; 0 for a semaphore). Qt's keys are positive: a negative one is nobody's here.
ipc_objects() {
  awk 'NR > 1 && $1 >= 0 {printf "m %s 0x%08x %s %s %s %s %s\n", $2, $1, $7, $8, $10, $14, $5}' \
    /proc/sysvipc/shm
  awk 'NR > 1 && $1 >= 0 {printf "s %s 0x%08x 0 %s %s %s 0\n", $2, $1, $5, $7, $10}' \
    /proc/sysvipc/sem
}
me=$(id -u)
began=$(date +%s)
ipc_before=$(ipc_objects | awk '{print $1, $2}')

# Whether pid made its object inside the demo, as far as can be told: it is gone (its object
# was made after the demo began, by this user), or it works in the scratch folder.
made_here() {
  local folder
  [ "$1" = 0 ] && return 0
  folder=$(readlink "/proc/$1/cwd" 2>/dev/null) || return 0
  case $folder in "$demo" | "$demo"/*) return 0 ;; esac
  return 1
}

clean_up() {
  local folder file keys kind id key attached owner creator changed pid
  for folder in "$demo" "$demo/other"; do
    "${rtdctl[@]}" -C "$folder" stop --wait 5 >/dev/null 2>&1 || true
  done
  # Keys collide (ftok keeps 16 bits of an inode), and another user may make an object under a
  # key of ours: an object is the demo's only when it is keyed by one of the scratch folder's
  # files, was made by this user after the demo began (neither there before nor another
  # user's), by a process of the demo's own where that can be told, and nobody attaches it.
  keys=$(while IFS= read -r -d '' file; do ipc_key "$file"; echo; done \
    < <(find "$demo" -xdev -type f -print0))
  while read -r kind id key attached owner creator changed pid; do
    grep -qx "$kind $id" <<<"$ipc_before" && continue
    grep -qx "$key" <<<"$keys" || continue
    [ "$owner" = "$me" ] && [ "$creator" = "$me" ] && [ "$changed" -ge "$began" ] || continue
    [ "$attached" = 0 ] && made_here "$pid" || continue
    ipcrm -"$kind" "$id" 2>/dev/null || true
  done < <(ipc_objects)
}
trap clean_up EXIT

show() { printf '\n$ %s\n' "$*"; "$@" || printf '[exit status %d]' "$?"; echo; }

echo "=== Tessro against the crypto library stand-in ==="
show "$root/cryptoproxy/Tessro" -h
show "$root/cryptoproxy/Tessro" version
show env ORVO_CRYPTO_STANDIN_RESULT="signed a.pdf" "$root/cryptoproxy/Tessro" signFile a.pdf "CN=Demo"

echo
echo "=== libOrvoRTD loaded by the host stand-in, against the RTD server stand-in ==="
cd "$demo"
export HOME=$demo/home
host=$root/standins/orvo-host-standin
show "$host" version params info start
sleep 0.5
show "$host" info
show "$host" start
show "$host" kill
sleep 0.3
show "$host" info kill '{"method":"orvo_rtd_stop","args":null}'

echo
echo "=== orvo-rtdctl driving the same module, as an administrator would ==="
show "${rtdctl[@]}" status
show "${rtdctl[@]}" start --wait 5
show "${rtdctl[@]}" start
show "${rtdctl[@]}" -C "$demo/other" start --wait 5
show "${rtdctl[@]}" status --all
show "${rtdctl[@]}" --json status
show "${rtdctl[@]}" settings
show "${rtdctl[@]}" restart --wait 5
show "${rtdctl[@]}" stop --wait 5
show "${rtdctl[@]}" -C "$demo/other" stop --wait 5
show "${rtdctl[@]}" stop
show "${rtdctl[@]}" check
printf '{\n  "listenport": 1234,\n  "ReadTime_ms": 2.5,\n  "logLevel": "DEBUG",\n  "listenPort": "80"\n}\n' \
  >"$demo/mistakes.json"
show "${rtdctl[@]}" check "$demo/mistakes.json"
show "${rtdctl[@]}" statsu
echo
echo "settings file $HOME/.Orvo/editor/OrvoRTD_settings.json:"
cat "$HOME/.Orvo/editor/OrvoRTD_settings.json"
echo
echo "log file $demo/OrvoRTD.log: $(wc -l <"$demo/OrvoRTD.log") lines"
