#!/usr/bin/env bash
# Runs an example host against the module's test variant in a fresh home and working folder,
# then checks every reply it saw against the protocol's schemas.
#   run_example.sh HOST LIBRARY SCHEMA_FOLDER CHECKER
set -euo pipefail
host=$1 library=$2 schemas=$3 checker=$4
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/orvo-example.XXXXXX")
# A host that failed may leave its server: it goes, with the status segment it made.
cleanup() {
  local link pid
  for link in $(find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$scratch/work" 2>/dev/null); do
    pid=${link#/proc/}
    pid=${pid%/cwd}
    kill -KILL "$pid" 2>/dev/null || true
    for _ in {1..100}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    ipcs -m -p | awk -v pid="$pid" '$3 == pid {print $1}' | while read -r id; do
      ipcrm -m "$id" 2>/dev/null || true
    done
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/home" "$scratch/work"
(cd "$scratch/work" && HOME="$scratch/home" "$host" "$library" "$scratch/replies") ||
  { echo "FAIL: $host exit status $?" >&2; exit 1; }
# The system interpreter: Debian's python3-jsonschema, whatever python3 comes first in PATH.
/usr/bin/python3 "$checker" "$schemas" "$scratch/replies"
