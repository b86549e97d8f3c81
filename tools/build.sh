#!/usr/bin/env bash
# Configures and builds one configuration: tools/build.sh [normal|asan|tsan|pgo]
# (tsan: the simulated board's threaded parts under ThreadSanitizer, 64-bit,
# in build-tsan/; pgo: the plain build's flags with profile-guided
# optimisation, in build-pgo/: an instrumented simulator in build-pgo-gen/
# runs the training set (tools/pgo-train.py), then build-pgo/ is compiled
# afresh with the profiles it wrote)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
case "$kind" in
  normal) dir="$top/build"; extra=() ;;
  asan) dir="$top/build-asan"; extra=(-DTARNWICK_SANITIZE=ON) ;;
  tsan) dir="$top/build-tsan"; extra=(-DTARNWICK_TSAN=ON) ;;
  pgo) dir="$top/build-pgo"; profiles="$dir/profile"
       extra=(-DTARNWICK_PGO=use "-DTARNWICK_PGO_DIR=$profiles") ;;
  *) echo "usage: tools/build.sh [normal|asan|tsan|pgo]" >&2; exit 2 ;;
esac
if [ "$kind" = pgo ]; then
  gen="$top/build-pgo-gen"
  rm -rf "$profiles"
  cmake -S "$top" -B "$gen" -G Ninja -DTARNWICK_PGO=generate "-DTARNWICK_PGO_DIR=$profiles" >/dev/null
  ninja -C "$gen" tarnwick-sim >/dev/null || ninja -C "$gen" tarnwick-sim
  echo "build.sh: training the profile-guided build"
  "$top/tools/pgo-train.py" --sim "$gen/tarnwick-sim" ||
    echo "build.sh: warning: some training runs failed (see above); their counts are used all the same" >&2
  if [ -z "$(find "$profiles" -name '*.gcda' -print -quit 2>/dev/null)" ]; then
    echo "build.sh: the training wrote no profiles into $profiles" >&2
    exit 1
  fi
fi
if [ ! -f "$dir/build.ninja" ] || [ "$kind" = pgo ]; then
  cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
fi
# The compiler does not know an object's profile as one of its inputs: new
# profiles mean a full rebuild.
if [ "$kind" = pgo ]; then ninja -C "$dir" -t clean >/dev/null; fi
ninja -C "$dir" >/dev/null || ninja -C "$dir"
