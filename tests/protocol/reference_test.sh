#!/usr/bin/env bash
# docs/protocol is what orvo-protocol-reference writes from the protocol's tables now, and its
# schemas are valid and take the module's own words.
#   reference_test.sh GENERATOR DOCS_FOLDER CHECKER
set -euo pipefail
generator=$1 docs=$2 checker=$3
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$generator" "$fresh"
diff -ru "$docs" "$fresh" ||
  { echo "FAIL: $docs is out of date; write it anew with: $generator $docs" >&2; exit 1; }
# The system interpreter: Debian's python3-jsonschema, whatever python3 comes first in PATH.
/usr/bin/python3 "$checker" "$docs"
