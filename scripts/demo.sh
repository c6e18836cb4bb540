#!/usr/bin/env bash
# Installs the dependencies, builds, and shows both modules at work against the stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
root=$PWD/$build

show() { printf '\n$ %s\n' "$*"; "$@" || printf '[exit status %d]' "$?"; echo; }

echo "=== Tessro against the crypto library stand-in ==="
show "$root/cryptoproxy/Tessro" -h
show "$root/cryptoproxy/Tessro" version
show env ORVO_CRYPTO_STANDIN_RESULT="signed a.pdf" "$root/cryptoproxy/Tessro" signFile a.pdf "CN=Demo"
