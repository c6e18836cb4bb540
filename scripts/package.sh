#!/usr/bin/env bash
# Builds what the Debian packages hold (the three binaries, the manual pages, the completion; no
# test) and makes them in build-package/: orvo-editor-modules, and orvo-editor-modules-dev with
# what a host is built with. The dependencies are installed only when one the build needs is
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --check-package || bash scripts/install-deps.sh
build=${BUILD_DIR:-build-package}
cmake --preset package -B "$build"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/orvo-editor-modules_*.deb "$build"/orvo-editor-modules-dev_*.deb
(cd "$build" && cpack -G DEB)
