#!/usr/bin/env bash
# A collection file whose bytes change while stat shows it unchanged (bit
# rot; made here by writing, between two mounts, the backing file of the
# loop device under an ext4 file system). The image still answers; the next
# store must not copy the damage into the new file: it writes the text file
# that the same runs write where nothing was damaged, answers as such a
# collection does, and says "Done". Loop devices need root: the
# test skips without it, and fails instead under TRAWL_NO_SKIP=1.
#   tests/robust/text_damage.sh TRAWL
set -euo pipefail
source "$(dirname "$0")/cases.sh"
export LC_ALL=C  # Lengths in bytes.
trawl=$(realpath "${1:?usage: text_damage.sh TRAWL}")
col=collection_none_nostopwords.col

(( EUID == 0 )) || skipAll "a loop device needs root"
for tool in mkfs.ext4 debugfs losetup blockdev mount umount; do
  command -v "$tool" >/dev/null || skipAll "no $tool"
done

root=$(mktemp -d)
mnt=$root/mnt
dev=
cleanup() {
  cd /
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [[ -n $dev ]] && losetup -d "$dev"
  rm -rf "$root"
}
trap cleanup EXIT
case="the damaged text file was mended by the store"

# 300 documents over 4,000 words: a text file of several blocks.
makeDocs() {
  mkdir -p "$1/d"
  awk -v dir="$1/d" 'BEGIN {
    srand(19)
    for (d = 0; d < 300; d++) {
      file = sprintf("%s/doc%03d.txt", dir, d)
      for (i = 0; i < 150; i++) printf "w%d ", int(4000 * rand() * rand()) >file
      print "" >file
      close(file)
    }
  }'
  echo "a new document of w7 and w12" >"$1/new.txt"
}
query=(-q "w7 w12 w3999")

truncate -s 64M "$root/fs.img"
mkfs.ext4 -q -F -b 4096 "$root/fs.img"
dev=$(losetup -f --show "$root/fs.img") || skipAll "no loop device"
mkdir "$mnt"
mount "$dev" "$mnt"
makeDocs "$mnt"
(cd "$mnt" && "$trawl" -s none -n d/*.txt >/dev/null)
[[ -f $mnt/$col.img ]] || fail "no image was written"
identity() { stat -c '%d %i %s %.9Y %.9Z %a %u %g' "$mnt/$col"; }
before=$(identity)
size=$(stat -c %s "$mnt/$col")
(( size > 4 * 65536 )) || fail "the text file is only $size bytes"

# A digit of a term line in the middle of the file (it still reads, with a
# wrong count), a byte of a URI line, and the line feed that ends the last
# line of the first block (the lines either side of the block's end).
# The term line is one of a document that the damaged run indexes again,
# changed: its line is written from the image, without that document's
# posting, and with its new one.
read -r termLine term < <(awk '$0 ~ /^w[0-9]+ / && at > 150000 {
    for (k = 3; k <= NF; k += 2) if ($k == 150) { print at, $1; exit }
  }
  { at += length($0) + 1 }' "$mnt/$col")
changed="$term $term $term w7"
# The same documents in a collection that is never damaged, stored the same
# two runs.
makeDocs "$root/twin"
(cd "$root/twin" && "$trawl" -s none -n d/*.txt >/dev/null &&
  echo "$changed" >d/doc150.txt &&
  "$trawl" -s none -n new.txt d/doc150.txt "${query[@]}" >"$root/twin.out")

uriLine=$(grep -a -b -m1 '^d/doc150.txt$' "$mnt/$col" | cut -d: -f1)
lines=$(head -c 65536 "$mnt/$col" | wc -l)
boundary=$(( $(head -n "$lines" "$mnt/$col" | wc -c) - 1 ))
[[ -n $termLine && -n $term && -n $uriLine && -n $boundary ]] ||
  fail "lines not found"
damage=("$(( termLine + 6 ))" "$(( uriLine + 6 ))" "$boundary")
umount "$mnt"
# A mount namespace made meanwhile (another test's unshare -m) holds a copy
# of the mount: the file system lives on there with its cached pages, and the
# next mount would read those, not the damaged bytes. It ends with that
# namespace.
for (( wait = 0; wait < 100; wait++ )); do
  [[ -e /proc/fs/ext4/${dev#/dev/} ]] || break
  sleep 0.1
done
[[ ! -e /proc/fs/ext4/${dev#/dev/} ]] || fail "the file system stays mounted elsewhere"
for at in "${damage[@]}"; do
  block=$(debugfs -R "bmap /$col $(( at / 4096 ))" "$dev" 2>"$root/debugfs.err")
  [[ $block =~ ^[0-9]+$ ]] ||
    fail "no block for byte $at: $block $(cat "$root/debugfs.err")"
  printf 'X' | dd of="$root/fs.img" bs=1 seek=$(( block * 4096 + at % 4096 )) \
    conv=notrunc status=none
done
blockdev --flushbufs "$dev"
mount "$dev" "$mnt"
[[ $(identity) == "$before" ]] || fail "the identity changed: $(identity), was $before"
for at in "${damage[@]}"; do
  [[ $(dd if="$mnt/$col" bs=1 skip="$at" count=1 status=none) == X ]] ||
    fail "byte $at was not damaged"
done

cd "$mnt"
echo "$changed" >d/doc150.txt
status=0
"$trawl" -s none -n new.txt d/doc150.txt "${query[@]}" >"$root/damaged.out" ||
  status=$?
[[ $status == 0 ]] || fail "exit status $status"
cmp -s "$root/damaged.out" "$root/twin.out" ||
  fail "the run printed: $(diff "$root/twin.out" "$root/damaged.out" | head)"
grep -q '^Storing updated collection ... Done<br>$' "$root/damaged.out" ||
  fail "no Done for the store"
cmp -s "$col" "$root/twin/$col" ||
  fail "the stored text file is not the twin's: $(cmp "$col" "$root/twin/$col")"
# Without its image, the text file alone answers the same.
rm -f "$col.img"
status=0
"$trawl" -s none -n "${query[@]}" >"$root/text.out" || status=$?
[[ $status == 0 ]] || fail "exit status $status from the text file alone"
(cd "$root/twin" && rm -f "$col.img" && "$trawl" -s none -n "${query[@]}") \
  >"$root/twinText.out"
cmp -s "$root/text.out" "$root/twinText.out" ||
  fail "from the text file alone: $(diff "$root/twinText.out" "$root/text.out" | head)"

(( failed > 0 )) || pass
endCases
