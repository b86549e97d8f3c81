#!/usr/bin/env bash
# Compares the board's Cortex-M0+ image of this working tree with that of a
# git revision: tools/size-report.sh [-j N] [REV]   (REV defaults to HEAD)
#
# The working tree builds in build-arm-report/; the revision is checked out
# in a temporary worktree and built there with its own sources and build
# files. Both are built as tools/arm-size.sh builds build-arm/, except that
# source paths in the image (assertion texts) are made relative to the top
# of the tree, so that where a tree lies does not show as a difference.
# Prints .text, .rodata, .data and .bss of both, their flash (.text +
# .rodata + .data) and RAM (.data + .bss) totals and the differences.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] || { echo "size-report.sh: -j needs a number" >&2; exit 2; }
        jobs=(-j "$2"); shift 2 ;;
    -j*) jobs=("$1"); shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "usage: tools/size-report.sh [-j N] [REV]" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || { echo "usage: tools/size-report.sh [-j N] [REV]" >&2; exit 2; }
rev=${1:-HEAD}
commit=$(git -C "$top" rev-parse --verify --quiet "$rev^{commit}") ||
  { echo "size-report.sh: no such revision: $rev" >&2; exit 2; }

tmp=$(mktemp -d)
cleanup() {
  git -C "$top" worktree remove --force "$tmp/src" >/dev/null 2>&1 || true
  git -C "$top" worktree prune >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# build SOURCE_DIR BUILD_DIR: configures (once) and builds the cross image.
build() {
  if [ ! -f "$2/build.ninja" ]; then
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/tools/arm-none-eabi.cmake" \
      "-DCMAKE_C_FLAGS=-fmacro-prefix-map=$1/=" "-DCMAKE_CXX_FLAGS=-fmacro-prefix-map=$1/=" >/dev/null
  fi
  ninja -C "$2" "${jobs[@]}" >/dev/null || ninja -C "$2" "${jobs[@]}"
}

# sections ELF: ".text N .rodata N .data N .bss N" (0 for a missing one).
sections() {
  arm-none-eabi-size -A "$1" | awk '
    { size[$1] = $2 }
    END { printf "%d %d %d %d\n", size[".text"], size[".rodata"], size[".data"], size[".bss"] }'
}

echo "size-report: building the working tree in build-arm-report/" >&2
build "$top" "$top/build-arm-report"
now=$(sections "$top/build-arm-report/tarnwick-arm.elf")

short=$(git -C "$top" rev-parse --short "$commit")
echo "size-report: building $rev ($short) in a temporary worktree" >&2
git -C "$top" worktree add --detach "$tmp/src" "$commit" >/dev/null 2>&1 ||
  { echo "size-report.sh: cannot check out $rev in a temporary worktree" >&2; exit 1; }
build "$tmp/src" "$tmp/build"
old=$(sections "$tmp/build/tarnwick-arm.elf")

echo "before: $rev ($short); after: the working tree (bytes)"
echo "$old $now" | awk '
  function row(name, a, b) {
    d = b - a
    printf "%-8s %14d %14d %+10d", name, a, b, d
    if (a > 0) printf " %+7.2f%%", 100.0 * d / a
    printf "\n"
  }
  {
    split(".text .rodata .data .bss", names, " ")
    printf "%-8s %14s %14s %10s\n", "section", "before", "after", "change"
    for (i = 1; i <= 4; i++) row(names[i], $i, $(i + 4))
    row("flash", $1 + $2 + $3, $5 + $6 + $7)
    row("RAM", $3 + $4, $7 + $8)
  }'
