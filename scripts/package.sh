#!/usr/bin/env bash
# Installs the dependencies, builds, and makes the Debian package in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake --preset default -B "$build"
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
