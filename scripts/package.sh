#!/usr/bin/env bash
# Builds what the Debian package holds (the three binaries, the manual pages, the completion; no
# test) and makes the package, in build-package/. The dependencies are installed only when one
# the build needs is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --check-package || bash scripts/install-deps.sh
build=${BUILD_DIR:-build-package}
cmake --preset package -B "$build"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/orvo-editor-modules_*.deb
(cd "$build" && cpack -G DEB)
