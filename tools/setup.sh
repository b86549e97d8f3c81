#!/usr/bin/env bash
# Installs what building and testing Tarnwick needs on Debian 12. Safe to run
# again: it installs only what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib libtsan2 python3 python3-serial libgtest-dev
          gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
          libnbd-bin fuse3 fusefat mtools dosfstools libmbedtls-dev:i386)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The benchmarks' Lua twins (bench/run.py --lua) compare with Lua 5.4 built
# for the same 32-bit x86 as the simulator (from the i386 architecture added
# below); the 64-bit package stands in where that one cannot be installed.
lua=""
if ! command -v lua5.4 >/dev/null 2>&1; then
  lua="lua5.4:i386"
fi
if [ ${#missing[@]} -eq 0 ] && [ -z "$lua" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# The 32-bit libraries come from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ -n "$lua" ]; then
  echo "Installing: $lua"
  $SUDO apt-get install -y -qq "$lua" >/dev/null 2>&1 ||
    $SUDO apt-get install -y -qq lua5.4 >/dev/null ||
    echo "setup.sh: lua5.4 could not be installed; bench/run.py --lua will say so" >&2
fi
