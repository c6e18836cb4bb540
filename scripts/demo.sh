#!/usr/bin/env bash
# Installs the dependencies, builds what it runs (the programs and the stand-ins, no tests),
# and shows both modules at work against the stand-ins. Everything runs in a scratch folder
# with a TMPDIR of its own; at the end, and on any failure, the servers it started are stopped
# and the System V objects keyed by its own files are removed.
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

# System V objects by id ("m 123", "s 45"), with their key, and for a segment how many attach it.
ipc_objects() {
  ipcs -m | awk '$1 ~ /^0x/ {print "m", $2, $1, $6}'
  ipcs -s | awk '$1 ~ /^0x/ {print "s", $2, $1, 0}'
}
ipc_before=$(ipc_objects | awk '{print $1, $2}')

clean_up() {
  local folder file keys kind id key attached
  for folder in "$demo" "$demo/other"; do
    "${rtdctl[@]}" -C "$folder" stop --wait 5 >/dev/null 2>&1 || true
  done
  # Keys collide (ftok keeps 16 bits of an inode), so an object is ours only when it is keyed by
  # one of the scratch folder's files, appeared during the demo and nobody attaches it any more.
  keys=$(while IFS= read -r -d '' file; do ipc_key "$file"; echo; done \
    < <(find "$demo" -xdev -type f -print0))
  while read -r kind id key attached; do
    grep -qx "$kind $id" <<<"$ipc_before" && continue
    grep -qx "$key" <<<"$keys" || continue
    [ "$attached" = 0 ] || continue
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
