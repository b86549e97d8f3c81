#!/usr/bin/env bash
# Sets up the machine, builds everything in both configurations (plain, and
# with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test
# in both, then cross-builds the portable code for the board's Cortex-M0+.
# Exits non-zero when anything fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
jobs=$(nproc)
status=0
for kind in normal asan; do
  echo "=== build: $kind"
  "$top/tools/build.sh" "$kind"
  dir="$top/build"
  [ "$kind" = asan ] && dir="$top/build-asan"
  echo "=== tests: $kind"
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600); then
    status=1
  fi
done
echo "=== Cortex-M0+ build of the portable code"
if ! "$top/tools/arm-size.sh"; then
  status=1
fi
exit $status
