#!/usr/bin/env bash
# Sets up the machine, builds everything in both configurations (plain, and
# with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test
# in both, runs the simulated board's threaded parts under ThreadSanitizer,
# then cross-builds the portable code for the board's Cortex-M0+.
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
# ThreadSanitizer (64-bit only): the simulated board's threads, the USB
# drive's class thread and server, and the drive tests with a longer soak.
echo "=== build: tsan"
"$top/tools/build.sh" tsan
echo "=== tests: tsan"
if ! (cd "$top/build-tsan" && ctest --output-on-failure -j "$jobs" --timeout 900); then
  status=1
fi
echo "=== Cortex-M0+ build of the portable code"
if ! "$top/tools/arm-size.sh"; then
  status=1
fi
exit $status
