#!/usr/bin/env bash
# Files whose bytes change while their status stays the same must be indexed
# again: a file written again through a shared mapping while its page is
# still dirty (its times do not move), and a file edited within the second
# of the last run on a file system of one-second timestamps, its time then
# given back with touch -r. A status is taken for the bytes only where the
# run that took it started more than the write-back window W and two seconds
# after the file's times, and never on tmpfs; a later run that finds the
# same bytes late enough trusts the status from then on. Runs stand later
# than they are through a preloaded clock (TRAWL_TEST_CLOCK_SHIFT), not by
# waiting. The file systems are loop-mounted ext4 images and a tmpfs: the
# cases need root.
#   tests/robust/unchanged_status.sh TRAWL CLOCKSHIFT_LIBRARY MAPWRITER
set -euo pipefail
source "$(dirname "$0")/cases.sh"
usage="usage: unchanged_status.sh TRAWL CLOCKSHIFT_LIBRARY MAPWRITER"
trawl=$(realpath "${1:?$usage}")
clockShift=$(realpath "${2:?$usage}")
mapWriter=$(realpath "${3:?$usage}")
col=collection_none_nostopwords.col

(( EUID == 0 )) || skipAll "loop mounts and tmpfs need root"

root=$(mktemp -d)
mounts=()
images=()
writer_PID=
cleanup() {
  [[ -n $writer_PID ]] && kill "$writer_PID" 2>/dev/null
  # The last first: an overlay goes before the tmpfs under it.
  local at
  for (( at = ${#mounts[@]} - 1; at >= 0; at-- )); do
    umount "${mounts[at]}" 2>/dev/null || umount -l "${mounts[at]}"
  done
  # A loop device that its mount did not release goes too.
  for image in "${images[@]}"; do
    losetup -j "$image" -n -O NAME | while read -r device; do
      losetup -d "$device"
    done
  done
  rm -rf "$root"
}
trap cleanup EXIT
# Stopped (a test's time-out), it still unmounts.
trap 'exit 1' INT TERM HUP

# ext4 of fine timestamps, ext4 of one-second timestamps (128-byte inodes,
# as ext3 has), tmpfs.
mountExt4() {  # mountExt4 NAME MKFS-OPTIONS...
  local name=$1
  shift
  truncate -s 16M "$root/$name.img"
  # 128-byte inodes draw a warning on standard output.
  mkfs.ext4 -q -F "$@" "$root/$name.img" >/dev/null
  mkdir "$root/$name"
  images+=("$root/$name.img")
  mount -o loop "$root/$name.img" "$root/$name" ||
    skipAll "cannot loop-mount an ext4 image"
  mounts+=("$root/$name")
}
mountExt4 ext4
mountExt4 ext4-seconds -I 128
mkdir "$root/tmpfs"
mount -t tmpfs -o size=4m tmpfs "$root/tmpfs" || skipAll "cannot mount a tmpfs"
mounts+=("$root/tmpfs")
# An overlay whose upper layer, where every file written lands, is a tmpfs
# (a live system's root, a sandbox): its pages are never written back
# either, though the overlay's own type says nothing of it.
mkdir "$root/layers" "$root/lower" "$root/overlay"
mount -t tmpfs -o size=4m tmpfs "$root/layers" || skipAll "cannot mount a tmpfs"
mounts+=("$root/layers")
mkdir "$root/layers/upper" "$root/layers/work"
layers="lowerdir=$root/lower,upperdir=$root/layers/upper"
layers+=",workdir=$root/layers/work"
mount -t overlay overlay -o "$layers" "$root/overlay" ||
  skipAll "cannot mount an overlay"
mounts+=("$root/overlay")

# W as the runs read it, in whole seconds rounded up, and the shifts that
# stand a run just before the end of W + 2 s after a write and just after.
expire=$(cat /proc/sys/vm/dirty_expire_centisecs)
writeback=$(cat /proc/sys/vm/dirty_writeback_centisecs)
window=$(( (expire + writeback + 99) / 100 ))
within=$(( (expire + writeback) / 100 + 2 - 1 ))
late=$(( window + 2 + 1 ))
echo "-- write-back window ${expire} + ${writeback} cs; runs shifted by" \
  "${within} s are within it, by ${late} s late"

runAt() {  # runAt SHIFT DIR ARGS...: status and output of Trawl in DIR.
  local shift=$1 dir=$2
  shift 2
  status=0
  out=$(cd "$dir" && LD_PRELOAD=$clockShift TRAWL_TEST_CLOCK_SHIFT=$shift \
    ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS} \
    "$trawl" -s none -n "$@") || status=$?
}

# The collection that runs over doc.txt make where it holds each TEXT in
# turn, written as files usually are (a re-indexed document's old terms stay,
# without postings).
mkdir "$root/plain"
collectionOf() {  # collectionOf TEXT...
  rm -f "$root/plain/"*
  local text
  for text in "$@"; do
    rm -f "$root/plain/doc.txt"
    printf '%s' "$text" >"$root/plain/doc.txt"
    (cd "$root/plain" && "$trawl" -s none -n doc.txt >/dev/null)
  done
  cat "$root/plain/$col"
}

loaded="Loading old collection $col ... Done [1 document(s) indexed]<br>"
indexedOnce="Loading old collection $col ... Failed (either no old collection or corrupt collection)<br>
Indexing doc.txt ... Done [2 token(s) indexed]<br>
Storing updated collection ... Done<br>
Not quering (no query string supplied)<br>"
indexedAgain="$loaded
Indexing doc.txt ... Done [2 token(s) indexed]<br>
Storing updated collection ... Done<br>
Not quering (no query string supplied)<br>"

expectRun() {  # expectRun OUTPUT TEXT...: the last run's output, and the
  # collection of doc.txt indexed as each TEXT in turn.
  local expected=$1
  shift
  [[ $status == 0 ]] || fail "exit status $status, not 0"
  [[ $out == "$expected" ]] || fail "printed: $out"
  [[ $(cat "$dir/$col") == "$(collectionOf "$@")" ]] ||
    fail "the collection is not that of doc.txt indexed as: $*;" \
      "$(grep '^[a-z]* [0-9]' "$dir/$col" | tr '\n' ';')"
}

# Starts the writer: doc.txt written through its mapping as TEXT1, then,
# at writeAgain, as TEXT2 with the page still dirty.
startWriter() {  # startWriter TEXT1 TEXT2
  coproc writer { "$mapWriter" "$dir/doc.txt" "$1" "$2"; }
  local line
  read -r line <&"${writer[0]}"
}
writeAgain() {
  local before line
  before=$(stat -c '%y %z' "$dir/doc.txt")
  echo >&"${writer[1]}"
  read -r line <&"${writer[0]}"
  # The writer ends on this line: its descriptors may go with it.
  echo >&"${writer[1]}"
  wait "$writer_PID" || fail "the writer failed"
  writer_PID=
  # The premise of the case: only the bytes changed.
  [[ $(stat -c '%y %z' "$dir/doc.txt") == "$before" ]] ||
    fail "the second write through the mapping changed the file's times"
}

# --- Written again through a dirty shared page ----------------------------
# SHIFT of the run that indexed the first bytes, and what the next run must
# find. Within the window the status says nothing; beyond it the page would
# have been written back, and a write after that would have moved the times:
# the status stands, and the new bytes (written within the window in truth)
# are not seen. Never on tmpfs, nor without periodic write-back.
n=0
while read -r fs shift expected <&3; do
  n=$(( n + 1 ))
  case="written again through a shared mapping on $fs, indexed by a run"
  case+=" shifted by $shift s"
  before=$failed
  dir=$root/$fs/mapped-$n
  mkdir "$dir"
  startWriter "alpha words" "omega words"
  runAt "$shift" "$dir" doc.txt
  expectRun "$indexedOnce" "alpha words"
  writeAgain
  runAt 0 "$dir" doc.txt
  if [[ $expected == trusted ]] && (( writeback > 0 )); then
    expectRun "$indexedAgain" "alpha words"
  else
    expectRun "$indexedAgain" "alpha words" "omega words"
  fi
  (( failed > before )) || pass
done 3<<EOF
ext4 0 reindexed
ext4 3 reindexed
ext4 $within reindexed
ext4 $late trusted
tmpfs 0 reindexed
tmpfs $late reindexed
tmpfs $(( late * 100 )) reindexed
overlay $late reindexed
EOF

# --- A late run that finds the same bytes trusts the status ---------------
# The first run is within the window; the second, SHIFT later, hashes the
# bytes and finds them the same. Where it was late, it stores, and the run
# after it takes the file by its status alone: not read, the bytes written
# since through the dirty page are not seen, and it leaves the pair as it
# was. Where it was not, every run reads the file through. Touched before
# the second run, the file has other times: those are what it trusts.
n=0
while read -r fs shift expected touched <&3; do
  n=$(( n + 1 ))
  case="left alone on $fs, then a run shifted by $shift s"
  [[ -z $touched ]] || case="touched on $fs, then a run shifted by $shift s"
  before=$failed
  dir=$root/$fs/trusted-$n
  mkdir "$dir"
  startWriter "alpha words" "omega words"
  runAt 0 "$dir" doc.txt
  expectRun "$indexedOnce" "alpha words"
  [[ -z $touched ]] || touch "$dir/doc.txt"
  pair=$(stat -c '%i %y %z' "$dir/$col" "$dir/$col.img")
  runAt "$shift" "$dir" doc.txt
  expectRun "$indexedAgain" "alpha words"
  if [[ $expected == trusted ]] && (( writeback > 0 )); then
    [[ $(stat -c '%i %y %z' "$dir/$col" "$dir/$col.img") != "$pair" ]] ||
      fail "the late run that found the same bytes did not store"
  else
    [[ $(stat -c '%i %y %z' "$dir/$col" "$dir/$col.img") == "$pair" ]] ||
      fail "a run that learnt nothing replaced the collection"
  fi
  writeAgain
  pair=$(stat -c '%i %y %z' "$dir/$col" "$dir/$col.img")
  runAt "$late" "$dir" doc.txt
  if [[ $expected == trusted ]] && (( writeback > 0 )); then
    expectRun "$indexedAgain" "alpha words"
    [[ $(stat -c '%i %y %z' "$dir/$col" "$dir/$col.img") == "$pair" ]] ||
      fail "a run that found the file unchanged replaced the collection"
  else
    expectRun "$indexedAgain" "alpha words" "omega words"
  fi
  (( failed > before )) || pass
done 3<<EOF
ext4 $late trusted
ext4 $late trusted touched
ext4 $within reindexed
tmpfs $late reindexed
overlay $late reindexed
EOF

# --- Edited in the same second, its time given back -----------------------
# With one-second timestamps, an edit within the second in which the last
# run took the file's status leaves its change time as it was; touch -r puts
# the modification time back. Done at the start of a second, so that all of
# it falls within one; tried again where it did not.
case="a same-size edit within the run's second, touch -r after it, on"
case+=" ext4 of one-second timestamps"
before=$failed
for attempt in 1 2 3 4 5; do
  dir=$root/ext4-seconds/edited-$attempt
  mkdir "$dir"
  touch -d 2001-09-09 "$dir/reference"
  # To the start of the next second.
  sleep "0.$(printf '%09d' $(( 1000000000 - 10#$(date +%N) )))"
  started=$(date +%s)
  printf 'alpha words' >"$dir/doc.txt"
  touch -r "$dir/reference" "$dir/doc.txt"
  runAt 0 "$dir" doc.txt
  first=$out
  firstStatus=$status
  printf 'omega words' >"$dir/doc.txt"
  touch -r "$dir/reference" "$dir/doc.txt"
  [[ $(date +%s) == "$started" ]] && break
  echo "   (attempt $attempt crossed a second: again)"
done
[[ $(stat -c %Z "$dir/doc.txt") == "$started" ]] ||
  fail "the edits never fell within one second"
out=$first
status=$firstStatus
expectRun "$indexedOnce" "alpha words"
runAt 0 "$dir" doc.txt
expectRun "$indexedAgain" "alpha words" "omega words"
(( failed > before )) || pass

echo "$ran case(s) of files changed under the same status passed, $failed" \
  "failed"
(( failed == 0 ))
