#!/usr/bin/env bash
# Builds the Debian packages (the binaries, and the SDK in -dev), unpacks them and checks what a
# user of the suite and an integrator get.
#   package_test.sh BUILD_DIR EXPORTS_MAP
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
exports_map=$(realpath "$2")
suite=/opt/orvo-office/lumenpad
modules=$suite/OrvoModules
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$build"
rm -f orvo-editor-modules_*.deb orvo-editor-modules-dev_*.deb
cpack -G DEB >/dev/null
deb=$(ls orvo-editor-modules_*.deb)
dev_deb=$(ls orvo-editor-modules-dev_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
files() { dpkg-deb -c "$1" | awk '$1 !~ /^[dl]/ {print $6}' | sort; }
expected="./opt/orvo-office/lumenpad/OrvoModules/Tessro
./opt/orvo-office/lumenpad/OrvoModules/libOrvoRTD.so
./opt/orvo-office/lumenpad/OrvoModules/orvo-rtdctl
./usr/share/bash-completion/completions/Tessro
./usr/share/bash-completion/completions/orvo-rtdctl
./usr/share/doc/orvo-editor-modules/changelog.Debian.gz
./usr/share/doc/orvo-editor-modules/copyright
./usr/share/doc/orvo-editor-modules/examples/check_orvo_rtd
./usr/share/lintian/overrides/orvo-editor-modules
./usr/share/man/man1/Tessro.1.gz
./usr/share/man/man1/orvo-rtdctl.1.gz"
[ "$(files "$deb")" = "$expected" ] || fail "file list: $(files "$deb")"
doc=/usr/share/doc/orvo-editor-modules-dev
expected="./usr/include/orvo/rtd_interface_version.h
./usr/include/orvo/rtd_module.h
./usr/lib/x86_64-linux-gnu/cmake/OrvoRTD/OrvoRTDConfig.cmake
./usr/lib/x86_64-linux-gnu/cmake/OrvoRTD/OrvoRTDConfigVersion.cmake
./usr/lib/x86_64-linux-gnu/pkgconfig/orvo-rtd.pc
.$doc/changelog.Debian.gz
.$doc/copyright
.$doc/examples/CMakeLists.txt
.$doc/examples/dlopen_host/dlopen_host.cpp
.$doc/examples/qt_host/qt_host.cpp
.$doc/host.md
.$doc/protocol/errors.md
.$doc/protocol/reply.schema.json
.$doc/protocol/request.schema.json
.$doc/protocol/status.schema.json"
[ "$(files "$dev_deb")" = "$expected" ] || fail "-dev file list: $(files "$dev_deb")"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = \
  "orvo-editor-modules (= $(dpkg-deb -f "$deb" Version)), libboost-dev" ] ||
  fail "-dev depends: $(dpkg-deb -f "$dev_deb" Depends)"
# It takes over the files the main package held before the split.
[ "$(dpkg-deb -f "$dev_deb" Breaks Replaces)" = "Breaks: orvo-editor-modules (<< 0.0.1-2)
Replaces: orvo-editor-modules (<< 0.0.1-2)" ] || fail "-dev: $(dpkg-deb -f "$dev_deb" Breaks Replaces)"
# Both packages in one tree, as on a machine that installed both.
dpkg-deb -x "$deb" "$root/unpacked"
dpkg-deb -x "$dev_deb" "$root/unpacked"
cd "$root/unpacked"
for program in orvo-rtdctl Tessro; do
  [ "$(readlink "usr/bin/$program")" = "$modules/$program" ] ||
    fail "/usr/bin/$program: $(readlink "usr/bin/$program")"
done
[ "$(find . -type l | sort)" = "./usr/bin/Tessro
./usr/bin/orvo-rtdctl" ] || fail "links: $(find . -type l | sort)"
# No stand-in or test variant under a production name either: those name files of the build
# folder (the module's test variants their server stand-in, the host stand-in its module). The
# list above leaves out the crypto library, which the suite brings.
if grep -rlF "$build" .; then fail "files that name the build folder"; fi
[ "$(dpkg-deb -f "$build/$deb" Recommends)" = bash-completion ] ||
  fail "recommends: $(dpkg-deb -f "$build/$deb" Recommends)"

for binary in Tessro libOrvoRTD.so orvo-rtdctl; do
  file=.$modules/$binary
  if [ "$binary" != orvo-rtdctl ]; then
    runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = "$suite:$modules" ] || fail "$binary search path: $runpath"
  fi
  readelf -d "$file" | grep -q 'FLAGS.*NOW' || fail "$binary is not linked with bind-now"
  if readelf -S "$file" | grep -q '\.symtab'; then fail "$binary is not stripped"; fi
done
for page in orvo-rtdctl Tessro; do
  MANWIDTH=80 man --warnings -l "usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep . &&
    fail "manual page $page has warnings"
  MANWIDTH=80 man -l "usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "manual page $page"
done
for section in ENVIRONMENT FILES EXAMPLES; do
  MANWIDTH=80 man -l usr/share/man/man1/orvo-rtdctl.1.gz 2>/dev/null | grep -q "^$section" ||
    fail "manual page orvo-rtdctl has no $section"
done
readelf -d ".$modules/Tessro" | grep -q 'NEEDED.*\[libOrvoCrypto.so.1.0.6\]' ||
  fail "Tessro does not need libOrvoCrypto.so.1.0.6"
if dpkg-deb -f "$build/$deb" Depends | grep -qi orvocrypto; then
  fail "depends on the crypto library"
fi

# The module defines exactly the names its version script lists; Tessro none of the crypto
# library's, which it only calls.
listed=$(sed -n '/global:/,/local:/p' "$exports_map" | grep -v -e global: -e local: |
  tr -d ' ;' | sort | tr '\n' ' ')
exports=$(nm -D --defined-only ".$modules/libOrvoRTD.so" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "$listed" ] || fail "exports: $exports (listed: $listed)"
tessro_defines=$(nm -D --defined-only ".$modules/Tessro" | awk '{print $3}' |
  grep -E '^(createOrvoCrypto|createRequestBuffer|OrvoExecuteJsonRequest|CryptoModuleCppExecFunc|executeJsonRequest)$' || true)
[ -z "$tessro_defines" ] || fail "Tessro defines the crypto library's names: $tessro_defines"

# The unpacked programs work, with the stand-ins in place of the suite's crypto library.
help=$(LD_LIBRARY_PATH="$build/standins/lib" ".$modules/Tessro" -h) || fail "Tessro -h exit status"
grep -q "Program for proxy function call in OrvoCrypto module from cmd" <<<"$help" ||
  fail "Tessro -h: $help"
mkdir -p "$root/home" "$root/work"
library=$PWD/.$modules/libOrvoRTD.so
reply=$(cd "$root/work" && HOME="$root/home" "$build/standins/orvo-host-standin" \
  --library "$library" '{"method":"orvo_rtd_version","args":null}' | grep '^{"data"' || true)
[ "$reply" = '{"data":"0.0.1","error":null}' ] || fail "version reply: $reply"
rtdctl=$PWD/.$modules/orvo-rtdctl
version=$(cd "$root/work" && HOME="$root/home" "$rtdctl" --library "$library" version) ||
  fail "orvo-rtdctl version exit status"
[ "$version" = "libOrvoRTD 0.0.1 ($library)
orvo-rtdctl 0.0.1" ] || fail "orvo-rtdctl version: $version"
mkdir -p "$root/fresh-home"
settings=$root/fresh-home/.Orvo/editor/OrvoRTD_settings.json
check=$(HOME="$root/fresh-home" "$rtdctl" check 2>"$root/check.err") ||
  fail "orvo-rtdctl check exit status"
grep -q "^$settings: valid (no file yet: the module writes one with the defaults on its first \
request)$" <<<"$check" || fail "orvo-rtdctl check: $check"
[ ! -s "$root/check.err" ] || fail "orvo-rtdctl check: $(cat "$root/check.err")"

# An editor host builds against the unpacked SDK: the examples as the -dev package ships them
# (find_package), and the dlopen one so built answers from the unpacked module.
cmake -S ".$doc/examples" -B "$root/examples" -DCMAKE_PREFIX_PATH="$PWD/usr" >/dev/null ||
  fail "configuring the -dev package's examples"
cmake --build "$root/examples" --target orvo-example-dlopen-host >/dev/null ||
  fail "building the -dev package's dlopen example"
(cd "$root/work" && HOME="$root/home" "$root/examples/orvo-example-dlopen-host" "$library" \
  >/dev/null) || fail "the example host against the unpacked module"

# The header, pkg-config and the CMake package name one interface version; find_package takes
# it and any earlier one of the same major, and no other.
pc() { PKG_CONFIG_PATH="$PWD/usr/lib/x86_64-linux-gnu/pkgconfig" pkg-config "$@" orvo-rtd; }
cflags=$(PKG_CONFIG_SYSROOT_DIR="$PWD" pc --cflags)
interface=$(echo ORVO_RTD_INTERFACE_VERSION_STRING ORVO_RTD_INTERFACE_VERSION |
  g++ -E -P $cflags -include orvo/rtd_module.h -x c++ - | tail -1) ||
  fail "pkg-config --cflags orvo-rtd: $cflags"
number='^"([0-9]+)[.]([0-9]+)" [(]([0-9]+) [*] 1000 [+] ([0-9]+)[)]$'
[[ "$interface" =~ $number ]] &&
  [ "${BASH_REMATCH[1]}.${BASH_REMATCH[2]}" = "${BASH_REMATCH[3]}.${BASH_REMATCH[4]}" ] ||
  fail "the header's interface version: $interface"
major=${BASH_REMATCH[1]}
interface_version=$major.${BASH_REMATCH[2]}
[ "$(pc --modversion)" = "$interface_version" ] || fail "pkg-config --modversion: $(pc --modversion)"
[ "$(pc --variable=module)" = "$modules/libOrvoRTD.so" ] ||
  fail "pkg-config module: $(pc --variable=module)"
mkdir "$root/host"
cat >"$root/host/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES CXX)
find_package(OrvoRTD ${wanted} QUIET)
if(OrvoRTD_FOUND)
  file(WRITE ${CMAKE_BINARY_DIR}/found "found ${OrvoRTD_VERSION} ${OrvoRTD_MODULE}")
else()
  file(WRITE ${CMAKE_BINARY_DIR}/found "refused")
endif()
END
for wanted in "$interface_version" "$major.0" "$((major + 1)).0" "$((major - 1)).0"; do
  rm -rf "$root/host/build"
  cmake -S "$root/host" -B "$root/host/build" -DCMAKE_PREFIX_PATH="$PWD/usr" \
    -Dwanted="$wanted" >/dev/null || fail "find_package(OrvoRTD $wanted)"
  found=$(cat "$root/host/build/found")
  case $wanted in
    "$major".*) [ "$found" = "found $interface_version $modules/libOrvoRTD.so" ] ;;
    *) [ "$found" = refused ] ;;
  esac || fail "find_package(OrvoRTD $wanted): $found"
done

# A source install puts the same three binaries in the module folder, and nothing else; the
# system part links the tool from /usr/bin to where that install put it.
DESTDIR="$root/destdir" cmake --install "$build" --prefix "$root/prefix" --component system \
  >/dev/null
for program in orvo-rtdctl Tessro; do
  [ "$(readlink "$root/destdir/usr/bin/$program")" = "$root/prefix/OrvoModules/$program" ] ||
    fail "installed /usr/bin/$program: $(readlink "$root/destdir/usr/bin/$program")"
done
cmake --install "$build" --prefix "$root/prefix" >/dev/null
[ "$(cd "$root/prefix" && find . -type f | sort)" = "./OrvoModules/Tessro
./OrvoModules/libOrvoRTD.so
./OrvoModules/orvo-rtdctl" ] || fail "cmake --install: $(cd "$root/prefix" && find . -type f)"

DESTDIR="$root/development" cmake --install "$build" --component development >/dev/null
[ "$(cd "$root/development" && find . -type f | sort)" = "$(find ./usr/include ./usr/lib -type f | sort)" ] ||
  fail "cmake --install --component development: $(cd "$root/development" && find . -type f)"

if command -v lintian >/dev/null; then
  # An initial upload to Debian would close its request-for-packaging bug; ours goes nowhere.
  lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
    "$build/$deb" "$build/$dev_deb" || fail "lintian"
fi
echo "package test: 1 passed, 0 failed"
