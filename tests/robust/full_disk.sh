#!/usr/bin/env bash
# Stores that run out of room: under file-size limits (ulimit -f) from none
# to more than the store needs, and, as root in a mount namespace, on a small
# tmpfs filled to leave from nothing to more than the store needs. After
# every store: exit 255 with "Failed writing ..." or 0 with "Done" and the
# query answered either way; no temporary left; and either the old text file
# and image byte for byte as they were, or the new text file with its image
# or none. A query run after it answers as the files it finds should.
#   tests/robust/full_disk.sh TRAWL
set -euo pipefail
source "$(dirname "$0")/cases.sh"
trawl=$(realpath "${1:?usage: full_disk.sh TRAWL}")
col=collection_none_nostopwords.col
query='w00040 w20000 n001'

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# A collection of 800 KB with a 320 KB image; the new document changes
# lines all through it.
storeDocuments "$root"

# DIR gets the collection before, its documents behind links, so that only
# the collection takes room there.
setUp() {  # setUp DIR
  ln -s "$root/docs" "$1/docs"
  ln -s "$root/new.txt" "$1/new.txt"
  (cd "$1" && "$trawl" -s none -n docs/*.txt >/dev/null)
}

mkdir "$root/reference"
setUp "$root/reference"
cp "$root/reference/$col" "$root/old.col"
oldAnswer=$(cd "$root/reference" && "$trawl" -s none -n -q "$query")
storeDone=$(cd "$root/reference" && "$trawl" -s none -n new.txt -q "$query")
storeFailed=${storeDone/Storing updated collection ... Done/Storing updated collection ... Failed writing $col}
cp "$root/reference/$col" "$root/new.col"
newAnswer=$(cd "$root/reference" && "$trawl" -s none -n -q "$query")
needed=$(( $(stat -c %s "$root/new.col") + $(stat -c %s "$root/reference/$col.img") ))

# The store has run in $dir, its status in $status, its output in $out, and
# the query after it in $after; $dir/before.img is the image before it.
check() {
  local before=$failed
  if [[ $status == 0 ]]; then
    [[ $out == "$storeDone" ]] || fail "exit 0, printed: $out"
  elif [[ $status == 255 ]]; then
    [[ $out == "$storeFailed" ]] || fail "exit 255, printed: $out"
  else
    fail "exit status $status: $out"
  fi
  local left
  left=$(cd "$dir" && compgen -G '*.tmp*' || true)
  [[ -z $left ]] || fail "temporaries left: $left"
  if cmp -s "$dir/$col" "$root/old.col"; then
    [[ $status == 255 ]] || fail "said Done, but the old collection is in place"
    cmp -s "$dir/$col.img" "$dir/before.img" || fail "the old image changed"
    [[ $after == "$oldAnswer" ]] || fail "the query after it answered: $after"
  elif cmp -s "$dir/$col" "$root/new.col"; then
    [[ $status == 0 ]] || fail "the new collection is in place, but the store failed"
    [[ $after == "$newAnswer" ]] || fail "the query after it answered: $after"
  else
    fail "the collection is neither the old one nor the new one"
  fi
  (( failed > before )) || passed=$(( passed + 1 ))
}

passed=0
levels=0
kib=$(( needed / 1024 + 64 ))

# File-size limits, in KiB, from none to one above the largest file.
for (( limit = 0; limit <= kib; limit += kib / 24 )); do
  case="file-size limit of $limit KiB"
  dir=$root/limit-$limit
  mkdir "$dir"
  setUp "$dir"
  cp "$dir/$col.img" "$dir/before.img"
  status=0
  out=$(cd "$dir" && ulimit -f "$limit" &&
    exec "$trawl" -s none -n new.txt -q "$query") || status=$?
  after=$(cd "$dir" && "$trawl" -s none -n -q "$query")
  check
  levels=$(( levels + 1 ))
  rm -rf "$dir"
done

# Free space on a tmpfs, in KiB, from none to more than the store needs.
if (( EUID == 0 )) && unshare -m true 2>/dev/null; then
  for (( free = 0; free <= kib + 256; free += (kib + 256) / 24 )); do
    case="tmpfs with $free KiB free"
    dir=$root/free-$free
    mkdir "$dir" "$dir.mnt"
    # Everything is read inside the namespace, before the tmpfs goes.
    unshare -m bash -c '
      set -e
      dir=$1 mnt=$1.mnt trawl=$2 col=$3 free=$4 query=$5 root=$6
      mount -t tmpfs -o size=4m tmpfs "$mnt"
      ln -s "$root/docs" "$mnt/docs"
      ln -s "$root/new.txt" "$mnt/new.txt"
      (cd "$mnt" && "$trawl" -s none -n docs/*.txt >/dev/null)
      cp "$mnt/$col.img" "$dir/before.img"
      avail=$(df -B1 --output=avail "$mnt" | tail -1)
      head -c $(( avail - free * 1024 )) /dev/zero >"$mnt/filler" || true
      status=0
      (cd "$mnt" && "$trawl" -s none -n new.txt -q "$query") >"$dir/out" ||
        status=$?
      echo $status >"$dir/status"
      (cd "$mnt" && "$trawl" -s none -n -q "$query") >"$dir/after" || true
      for f in "$mnt"/*; do
        [[ $f == */filler || -L $f ]] || cp -p "$f" "$dir/"
      done
    ' sh "$dir" "$trawl" "$col" "$free" "$query" "$root"
    status=$(cat "$dir/status")
    out=$(cat "$dir/out")
    after=$(cat "$dir/after")
    rm "$dir/out" "$dir/after" "$dir/status"
    check
    levels=$(( levels + 1 ))
    rm -rf "$dir" "$dir.mnt"
  done
else
  echo "SKIPPED the full tmpfs: it needs root in a mount namespace (unshare -m)"
  skipped=1
fi

echo "$passed of $levels store(s) passed, $failed failure(s), $skipped" \
  "part(s) skipped"
endCases
