#!/usr/bin/env bash
# Configures and builds one configuration: tools/build.sh [normal|asan|tsan]
# (tsan: the simulated board's threaded parts under ThreadSanitizer, 64-bit,
# in build-tsan/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
case "$kind" in
  normal) dir="$top/build"; extra=() ;;
  asan) dir="$top/build-asan"; extra=(-DTARNWICK_SANITIZE=ON) ;;
  tsan) dir="$top/build-tsan"; extra=(-DTARNWICK_TSAN=ON) ;;
  *) echo "usage: tools/build.sh [normal|asan|tsan]" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
fi
ninja -C "$dir" >/dev/null || ninja -C "$dir"
