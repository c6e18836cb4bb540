#!/usr/bin/env bash
# Installs everything the project needs to build, test, benchmark and package,
# from Debian's archive only. Safe to run again.
#   install-deps.sh                   installs (as root)
#   install-deps.sh --check-package   installs nothing: exits 1, naming what is missing, unless
#                                     everything building the Debian package needs is installed
set -euo pipefail

# What building the modules, the tools and the Debian package needs.
package_build=(
  g++ cmake make ninja-build gzip dpkg-dev file
  libboost-dev libboost-filesystem-dev libboost-system-dev
  nlohmann-json3-dev
  libargs-dev
  libspdlog-dev
)
# And the tests, the checks, the sanitizers and the benchmarks (Qt: the server stand-in, and the
# checks of what the module shares with the server's Qt).
development=(
  build-essential pkg-config git ca-certificates
  qtbase5-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  clang-format
  lintian
  bash-completion
  clang-14 libclang-rt-14-dev
  hyperfine
  python3-jsonschema
)

# missing PACKAGE...: sets `missing` to those of them that are not installed.
find_missing() {
  missing=()
  local package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
  done
}

if [ "${1:-}" = --check-package ]; then
  find_missing "${package_build[@]}"
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "install-deps.sh: not installed: ${missing[*]}" >&2
  exit 1
fi

# Nothing to fetch: no apt-get update (it takes many seconds, and the network).
find_missing "${package_build[@]}" "${development[@]}"
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps.sh: installing ${missing[*]}" >&2

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${package_build[@]}" "${development[@]}" \
  >/dev/null
