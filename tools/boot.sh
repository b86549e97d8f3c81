#!/usr/bin/env bash
# Sets up the machine, builds the simulated board and boots it on this
# terminal. Extra arguments go to tarnwick-sim (see tarnwick-sim --help).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" normal
exec "$top/build/tarnwick-sim" "$@"
