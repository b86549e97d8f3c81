#!/usr/bin/env bash
# Builds the portable firmware for the board's Cortex-M0+ (-Os, no C++
# exceptions or RTTI, newlib, platform calls as stubs) and prints the sizes
# of its sections.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-arm"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/tools/arm-none-eabi.cmake" >/dev/null
fi
ninja -C "$dir" >/dev/null || ninja -C "$dir"
elf="$dir/tarnwick-arm.elf"
arm-none-eabi-size -A "$elf" | awk '$1 == ".text" || $1 == ".rodata" || $1 == ".data" || $1 == ".bss" { printf "%-8s %8d\n", $1, $2 }'
arm-none-eabi-size "$elf"
