#!/usr/bin/env bash
# Collections in a directory every user may write, as /tmp (mode 1777): what
# another user can do there beside root's collection (take its lock, make
# directories at the names temporaries had, leave files of their own) must
# neither stall nor fail root's indexing runs, nor lose what they stored; and
# the lock grants only those who may write the collection. Needs root and
# setpriv; skipped (status 77) otherwise, a failure under TRAWL_NO_SKIP=1.
#   tests/robust/shared_directory.sh TRAWL
set -euo pipefail
source "$(dirname "$0")/cases.sh"
source=$(realpath "${1:?usage: shared_directory.sh TRAWL}")
col=collection_none_nostopwords.col
other=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
user=(setpriv --reuid=1000 --regid=1000 --clear-groups --)

if [[ $(id -u) != 0 ]] || ! "${other[@]}" true 2>/dev/null ||
  ! "${user[@]}" true 2>/dev/null; then
  skipAll "needs root and setpriv, to act as users 65534 and 1000"
fi

root=$(mktemp -d)
holder=""
cleanup() {
  # The holder of a lock and the sleep it runs are one process group.
  [[ -n $holder ]] && kill -- "-$holder" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
chmod 755 "$root"
trawl=$root/Trawl
cp "$source" "$trawl"
chmod 755 "$trawl"
set -m  # Each background job in a process group of its own.

# A fresh directory of mode 1777 holding root's collection of a.txt.
fresh() {
  dir=$root/$1
  mkdir -m 1777 "$dir"
  echo "alpha words" >"$dir/a.txt"
  echo "beta words" >"$dir/b.txt"
  chmod 644 "$dir"/*.txt
  (cd "$dir" && "$trawl" -s none -n a.txt >/dev/null)
}

runIn() {  # runIn DIR COMMAND...: status and output of COMMAND run in DIR.
  status=0
  out=$(cd "$1" && shift && timeout 20 "$@") || status=$?
}

storedB="Loading old collection $col ... Done [1 document(s) indexed]<br>
Indexing b.txt ... Done [2 token(s) indexed]<br>
Storing updated collection ... Done<br>
Not quering (no query string supplied)<br>"

# Checks that the last run stored b.txt beside a.txt, with its image.
expectStoredB() {
  [[ $status == 0 ]] || fail "exit status $status, not 0 (124: it hung)"
  [[ $out == "$storedB" ]] || fail "printed: $out"
  grep -q '^b\.txt$' "$dir/$col" || fail "b.txt is not in the collection"
  [[ -f $dir/$col.img ]] || fail "no image was written"
}

lockIs() {  # lockIs BITS OWNER GROUP
  local is
  is=$(stat -c '%a %u %g' "$dir/$col.lock")
  [[ $is == "$*" ]] || fail "the lock is $is, not $*"
}

case="another user's shared lock does not stall root"
before=$failed
fresh lock
lockIs 600 0 0
(cd "$dir" && exec "${other[@]}" flock -s "$col.lock" sleep 1000) \
  2>/dev/null &
holder=$!
sleep 0.5
runIn "$dir" "$trawl" -s none -n b.txt
expectStoredB
kill -- "-$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=""
(( failed > before )) || pass

case="another user's directories at the temporaries' old names"
before=$failed
fresh dirs
(cd "$dir" && "${other[@]}" mkdir -p "$col.tmp/inner" "$col.img.tmp/inner")
runIn "$dir" "$trawl" -s none -n b.txt
expectStoredB
for name in "$col.tmp" "$col.img.tmp"; do
  [[ -d $dir/$name/inner && $(stat -c %u "$dir/$name") == 65534 ]] ||
    fail "$name was removed or changed"
done
(( failed > before )) || pass

case="stale temporaries: root's are removed, nothing else"
before=$failed
fresh stale
echo precious >"$root/victim"
for name in "$col.tmp" "$col.img.tmp" "$col.tmp.k1LLed" "$col.img.tmp.Ab12Cd"; do
  echo "left by a killed run" >"$dir/$name"
done
ln -s "$root/victim" "$dir/$col.tmp.Lnk123"
(cd "$dir" && "${other[@]}" sh -c "echo theirs >$col.tmp.Th31rs")
runIn "$dir" "$trawl" -s none -n b.txt
expectStoredB
left=$(cd "$dir" && ls -A | grep '\.tmp' | sort | tr '\n' ' ')
[[ $left == "$col.tmp.Lnk123 $col.tmp.Th31rs " ]] ||
  fail "left: $left"
[[ $(cat "$root/victim") == precious ]] || fail "the link was followed"
(( failed > before )) || pass

case="the lock's bits and group follow the collection's"
before=$failed
fresh bits
for step in "664 660" "666 666" "640 600" "620 660" "602 606" "644 600"; do
  read -r bits lock <<<"$step"
  chgrp 65534 "$dir/$col"
  chmod "$bits" "$dir/$col"
  echo "$bits" >"$dir/b.txt"
  runIn "$dir" "$trawl" -s none -n b.txt
  [[ $status == 0 ]] || fail "collection $bits: exit status $status"
  lockIs "$lock" 0 65534
done
(( failed > before )) || pass

# A user who may write the collection may take the lock: here every user,
# in a directory without the sticky bit, where they may replace it.
case="a collection every user may write, indexed by another user"
before=$failed
fresh everyone
chmod 777 "$dir"
chmod 666 "$dir/$col"
runIn "$dir" "$trawl" -s none -n a.txt
lockIs 666 0 0
runIn "$dir" "${other[@]}" "$trawl" -s none -n b.txt
expectStoredB
(( failed > before )) || pass

# User 1000's collection, whose lock user 65534 made (before its first run,
# say), readable by all. User 1000 cannot narrow it: the store fails at once,
# waiting for nothing. Root can, and gives it the collection's owner and
# group, in a run that has nothing to store.
case="another user's lock that grants more than the collection's writers"
before=$failed
dir=$root/theirs
mkdir -m 1777 "$dir"
echo "alpha words" >"$dir/a.txt"
echo "beta words" >"$dir/b.txt"
chmod 644 "$dir"/*.txt
(cd "$dir" && "${user[@]}" "$trawl" -s none -n a.txt >/dev/null)
cp "$dir/$col" "$root/theirs.col"
rm "$dir/$col.lock"
(cd "$dir" && "${other[@]}" sh -c "umask 022 && : >$col.lock")
runIn "$dir" "${user[@]}" "$trawl" -s none -n b.txt
[[ $status == 255 ]] || fail "user 1000: exit status $status, not 255"
[[ $out == "Loading old collection $col ... Done [1 document(s) indexed]<br>
Indexing b.txt ... Done [2 token(s) indexed]<br>
Storing updated collection ... Failed writing $col<br>
Not quering (no query string supplied)<br>" ]] || fail "user 1000 printed: $out"
cmp -s "$dir/$col" "$root/theirs.col" || fail "the collection changed"
lockIs 644 65534 65534
# Where anyone may make files, nobody's lock is used by no one else, root
# included: root's store fails as user 1000's did, and leaves it alone.
runIn "$dir" "$trawl" -s none -n a.txt
[[ $status == 255 ]] || fail "root: exit status $status, not 255"
cmp -s "$dir/$col" "$root/theirs.col" || fail "root's run changed it"
lockIs 644 65534 65534
(( failed > before )) || pass

case="another user's lock made before root's first run"
before=$failed
dir=$root/first
mkdir -m 1777 "$dir"
echo "beta words" >"$dir/b.txt"
(cd "$dir" && "${other[@]}" sh -c "umask 0 && : >$col.lock")
runIn "$dir" "$trawl" -s none -n b.txt
[[ $status == 255 ]] || fail "exit status $status, not 255"
[[ ! -e $dir/$col ]] || fail "a collection was stored beside nobody's lock"
lockIs 666 65534 65534
(( failed > before )) || pass

echo "$ran shared-directory case(s) passed, $failed failed"
(( failed == 0 ))
