#!/usr/bin/env bash
# Installs the dependencies, builds, and shows both modules at work against the stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
root=$PWD/$build

show() { printf '\n$ %s\n' "$*"; "$@" || printf '[exit status %d]' "$?"; echo; }

echo "=== Tessro against the crypto library stand-in ==="
show "$root/cryptoproxy/Tessro" -h
show "$root/cryptoproxy/Tessro" version
show env ORVO_CRYPTO_STANDIN_RESULT="signed a.pdf" "$root/cryptoproxy/Tessro" signFile a.pdf "CN=Demo"

echo
echo "=== libOrvoRTD loaded by the host stand-in, against the RTD server stand-in ==="
# A scratch home and working folder: the settings file, the log and the server's status
# segment key live there.
demo=$root/demo
rm -rf "$demo" && mkdir -p "$demo/home"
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
rtdctl=("$root/rtdctl/orvo-rtdctl" --library "$root/standins/rtd-test-variant/libOrvoRTD.so")
mkdir -p "$demo/other"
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
