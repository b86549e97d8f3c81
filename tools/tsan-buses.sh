#!/usr/bin/env bash
# Builds the simulated buses and the workbench natively with ThreadSanitizer
# (the board build is 32-bit, which it does not support) and runs
# tests/tsan/bus_threads.cpp against them. The binary goes to the folder
# given as the first argument (default build-tsan/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$top/build-tsan}"
mkdir -p "$out"
sb="$top/ports/zephyr-tw/simboard"
g++ -std=gnu++20 -O1 -g -fsanitize=thread -Wall -Wextra -Werror -Wno-missing-field-initializers \
  -I"$top" -I"$top/ports/zephyr-tw" \
  "$top/tests/tsan/bus_threads.cpp" "$sb/kernel.cpp" "$sb/sim_gpio.cpp" "$sb/sim_workbench.cpp" \
  "$sb/sim_console.cpp" "$sb/sim_log.cpp" "$sb/sim_board.cpp" \
  "$sb/sim_bus.cpp" "$sb/sim_i2c.cpp" "$sb/sim_spi.cpp" "$sb/sim_uart.cpp" \
  -o "$out/bus_threads" -lpthread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/bus_threads"
