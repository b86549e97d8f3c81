#!/usr/bin/env bash
# The simulated board's USB drive on this host.
#
#   tools/drive.sh mount DIR       mount the drive's volume as the folder DIR
#   tools/drive.sh umount DIR      unmount it again
#   tools/drive.sh copy FILE...    copy files into the drive's top folder (mtools)
#   tools/drive.sh ls [PATH]       list a folder of the drive (mtools)
#
# The board serves its drive at the socket it prints at boot ("drive: PATH").
# Give it with --socket PATH (or TARNWICK_DRIVE=PATH); without either, the one
# running board's socket is used. nbdfuse (libnbd-bin) turns the drive's
# partition into a file, and fusefat (fusefat) mounts that file's FAT volume;
# copy and ls use mtools on the same file.
set -euo pipefail

die() { echo "drive.sh: $*" >&2; exit 1; }

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

socket=${TARNWICK_DRIVE:-}
if [ "${1:-}" = "--socket" ]; then
  [ $# -ge 2 ] || usage
  socket=$2
  shift 2
fi
cmd=${1:-}
[ -n "$cmd" ] || usage
shift

need() {
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || die "$t is not installed (Debian: apt-get install $(pkg_of "$t"))"
  done
}
pkg_of() {
  case $1 in
    nbdfuse|nbdinfo) echo libnbd-bin ;;
    fusefat) echo fusefat ;;
    fusermount3) echo fuse3 ;;
    mcopy|mdir) echo mtools ;;
    *) echo "$1" ;;
  esac
}

need_fuse() {
  [ -e /dev/fuse ] || die "no /dev/fuse on this machine: FUSE mounts are not possible here (use 'copy' and 'ls', or mtools on an nbdcopy image)"
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || die "/dev/fuse is not usable by $(id -un)"
}

find_socket() {
  if [ -n "$socket" ]; then
    [ -S "$socket" ] || die "no board's drive at $socket"
    return
  fi
  local dir=${TMPDIR:-/tmp}/tarnwick-sim-$(id -u) found=() s pid
  for s in "$dir"/drive-*.sock; do
    [ -S "$s" ] || continue
    pid=${s##*/drive-}
    pid=${pid%.sock}
    kill -0 "$pid" 2>/dev/null && found+=("$s")
  done
  case ${#found[@]} in
    0) die "no running board found; start one (build/tarnwick-sim) or give --socket PATH" ;;
    1) socket=${found[0]} ;;
    *) die "several boards are running; give --socket PATH (one of: ${found[*]})" ;;
  esac
}

# The folder where the drive's partition appears as a file, one per mount.
state_dir() {
  local abs
  abs=$(realpath -m "$1")
  echo "${TMPDIR:-/tmp}/tarnwick-sim-$(id -u)/mnt-$(printf %s "$abs" | md5sum | cut -c1-16)"
}

# Serves the partition as $1/part1 with nbdfuse in the background.
attach_file() {
  local st=$1
  mkdir -p "$st"
  setsid nbdfuse "$st/part1" "nbd+unix:///part1?socket=$socket" </dev/null >"$st.log" 2>&1 &
  for _ in $(seq 100); do
    [ -f "$st/part1" ] && return 0
    sleep 0.1
  done
  fusermount3 -u "$st" 2>/dev/null || true
  die "nbdfuse could not reach the drive at $socket: $(cat "$st.log")"
}

detach_file() {
  local st=$1
  # fusefat may still be closing the file after its own unmount returned.
  local tries=0
  while mountpoint -q "$st" 2>/dev/null; do
    fusermount3 -u "$st" 2>/dev/null && break
    tries=$((tries + 1))
    [ $tries -lt 50 ] || die "cannot unmount $st"
    sleep 0.1
  done
  rmdir "$st" 2>/dev/null || true
  rm -f "$st.log"
}

case $cmd in
  mount)
    [ $# -eq 1 ] || usage
    need nbdfuse fusefat fusermount3
    need_fuse
    find_socket
    dir=$1
    mkdir -p "$dir"
    mountpoint -q "$dir" && die "$dir is mounted already"
    [ -z "$(ls -A "$dir")" ] || die "$dir is not empty"
    st=$(state_dir "$dir")
    attach_file "$st"
    if ! fusefat -o rw+ "$st/part1" "$dir" >"$st.fat.log" 2>&1; then
      detach_file "$st"
      die "fusefat could not mount the drive: $(cat "$st.fat.log")"
    fi
    rm -f "$st.fat.log"
    echo "The board's drive is mounted at $dir (unmount: tools/drive.sh umount $dir)."
    echo "Save files as editors do (write a new file, then rename it over the old one) or"
    echo "delete a file before writing it again: fusefat mishandles writing over an existing file."
    ;;
  umount|unmount)
    [ $# -eq 1 ] || usage
    need fusermount3
    dir=$1
    st=$(state_dir "$dir")
    if mountpoint -q "$dir" 2>/dev/null; then
      sync
      fusermount3 -u "$dir" || die "cannot unmount $dir (a program may still use it)"
    fi
    detach_file "$st"
    ;;
  copy|ls)
    need nbdfuse fusermount3 mcopy mdir
    need_fuse
    find_socket
    st=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-drive.XXXXXX")
    trap 'detach_file "$st"' EXIT
    attach_file "$st"
    if [ "$cmd" = copy ]; then
      [ $# -ge 1 ] || usage
      mcopy -o -i "$st/part1" "$@" ::
    else
      mdir -i "$st/part1" "::${1:-/}"
    fi
    ;;
  *)
    usage
    ;;
esac
