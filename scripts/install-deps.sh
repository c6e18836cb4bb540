#!/usr/bin/env bash
# Installs everything the project needs to build, test, benchmark and package,
# from Debian's archive only. Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake make pkg-config git ca-certificates \
  libboost-dev libboost-filesystem-dev libboost-system-dev \
  nlohmann-json3-dev \
  qtbase5-dev \
  libargs-dev \
  libspdlog-dev \
  libgtest-dev libgmock-dev \
  libbenchmark-dev \
  clang-format \
  lintian dpkg-dev file \
  bash-completion \
  clang-14 libclang-rt-14-dev \
  hyperfine \
  >/dev/null
