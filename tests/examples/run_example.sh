#!/usr/bin/env bash
# Runs an example host against the module's test variant in a fresh home and working folder,
# then checks every reply it saw against the protocol's schemas.
#   run_example.sh HOST LIBRARY SCHEMA_FOLDER CHECKER
set -euo pipefail
host=$1 library=$2 schemas=$3 checker=$4
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/orvo-example.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/work"
(cd "$scratch/work" && HOME="$scratch/home" "$host" "$library" "$scratch/replies") ||
  { echo "FAIL: $host exit status $?" >&2; exit 1; }
# The system interpreter: Debian's python3-jsonschema, whatever python3 comes first in PATH.
/usr/bin/python3 "$checker" "$schemas" "$scratch/replies"
