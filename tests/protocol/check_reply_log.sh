#!/usr/bin/env bash
# Every reply the tests' hosts saw, each different one once, against the protocol's schemas.
#   check_reply_log.sh SCHEMA_FOLDER CHECKER REPLY_LOG
set -euo pipefail
schemas=$1 checker=$2 log=$3
unique=$(mktemp)
trap 'rm -f "$unique"' EXIT
[ -f "$log" ] && LC_ALL=C sort -u "$log" >"$unique"
# The system interpreter: Debian's python3-jsonschema, whatever python3 comes first in PATH.
/usr/bin/python3 "$checker" "$schemas" "$unique"
