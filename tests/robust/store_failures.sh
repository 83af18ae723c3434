#!/usr/bin/env bash
# Stores that cannot complete, and files the program may not read. A store
# that fails must say "Failed writing ...", exit with 255 and leave the old
# collection byte for byte as it was, with no temporary file behind. Root is
# not stopped by permission bits, so a read-only directory and unreadable
# files are tried as an unprivileged user (setpriv or runuser; a user who is
# not root stands for one), and a read-only or full file system in a mount
# namespace.
# A temporary that cannot be made is the library FAILWRITES's doing.
#   tests/robust/store_failures.sh TRAWL FAILWRITES
set -euo pipefail
source "$(dirname "$0")/cases.sh"
source=$(realpath "${1:?usage: store_failures.sh TRAWL FAILWRITES}")
library=$(realpath "${2:?usage: store_failures.sh TRAWL FAILWRITES}")
col=collection_none_nostopwords.col

root=$(mktemp -d)
trap 'chmod -R u+w "$root" 2>/dev/null; rm -rf "$root"' EXIT
chmod 755 "$root"
# The unprivileged user may not reach the build tree: give it a copy.
trawl=$root/Trawl
cp "$source" "$trawl"
chmod 755 "$trawl"
preload=$(preloadFor "$trawl" "$library")

if [[ $(id -u) == 0 ]]; then
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    asUser=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    who="user 65534 through setpriv"
  elif runuser -u nobody -- true 2>/dev/null; then
    asUser=(runuser -u nobody --)
    who="nobody through runuser"
  else
    asUser=()
    who=""
  fi
else
  asUser=(env)
  who="$(id -un), who is not root"
fi
if (( EUID == 0 )) && unshare -m true 2>/dev/null; then
  canMount=1
else
  canMount=0
fi

# A fresh directory holding a collection of one document and a new file.
fresh() {
  dir=$root/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "old words" >"$dir/old.txt"
  (cd "$dir" && "$trawl" -s none -n old.txt >/dev/null)
  cp "$dir/$col" "$root/before.col"
  awk 'BEGIN { for (i = 0; i < 20000; i++) printf "w%d ", i; print "" }' \
    >"$dir/new.txt"
  chmod -R a+rX "$dir"
}

loaded="Loading old collection $col ... Done [1 document(s) indexed]<br>"
failedStore="Indexing new.txt ... Done [20000 token(s) indexed]<br>
Storing updated collection ... Failed writing $col<br>
Not quering (no query string supplied)<br>"

# Checks the output and status of the last run and that the old collection
# is untouched.
expectFailedStore() {
  local expected="$loaded
$failedStore"
  [[ $status == 255 ]] || fail "exit status $status, not 255"
  [[ $out == "$expected" ]] || fail "printed: $out"
  cmp -s "$dir/$col" "$root/before.col" || fail "the old collection changed"
  noTemporaries
  (( failed > before )) || pass
}

# Fails when a temporary of the collection or its image is left in $dir.
noTemporaries() {
  local left
  left=$(cd "$dir" && find . -maxdepth 1 -name "$col*.tmp*")
  [[ -z $left ]] || fail "a temporary file was left behind: $left"
}

# --- As whoever runs the test ---------------------------------------------
echo "-- as $(id -un)"

case="file-size limit (ulimit -f)"
before=$failed
fresh limit
runIn "$dir" sh -c 'ulimit -f 64 && exec "$@"' sh "$trawl" -s none -n new.txt
expectFailedStore

case="a temporary file that cannot be made, with a query"
before=$failed
fresh no-temporary
cp "$dir/$col.img" "$root/before.img"
runIn "$dir" env LD_PRELOAD="$preload" TRAWL_FAIL_CALL=mkostemp TRAWL_FAIL_AT=1 \
  TRAWL_FAIL_FILE="$col.tmp.*" TRAWL_FAIL_LOG="$root/failures" \
  "$trawl" -s none -n new.txt -q old
[[ -s $root/failures ]] || fail "no temporary was refused"
[[ $status == 255 ]] || fail "exit status $status, not 255"
[[ $out == "$loaded
Indexing new.txt ... Done [20000 token(s) indexed]<br>
Storing updated collection ... Failed writing $col<br>
Quering 'old' ... Done [1 document(s) matched]<br>"* ]] || fail "printed: $out"
cmp -s "$dir/$col" "$root/before.col" || fail "the old collection changed"
cmp -s "$dir/$col.img" "$root/before.img" || fail "the old image changed"
noTemporaries
(( failed > before )) || pass

# --- Unprivileged user -----------------------------------------------------
if (( ${#asUser[@]} > 0 )); then
  echo "-- as $who"

  case="read-only directory"
  before=$failed
  fresh rodir
  chmod 666 "$dir/$col"  # So that only the directory stops the store.
  chmod 555 "$dir"
  runIn "$dir" "${asUser[@]}" "$trawl" -s none -n new.txt
  expectFailedStore

  case="read-only directory without a lock file"
  before=$failed
  fresh rodir-nolock
  chmod 666 "$dir/$col"  # So that only the directory stops the store.
  rm "$dir/$col.lock"
  chmod 555 "$dir"
  runIn "$dir" "${asUser[@]}" "$trawl" -s none -n new.txt
  expectFailedStore
  [[ ! -e $dir/$col.lock ]] || fail "a lock file appeared"

  # The image mirrors the collection: a user who may not read the one must
  # not be answered from the other.
  case="a readable image beside a collection the user may not read"
  before=$failed
  fresh unreadable-beside-image
  chmod 200 "$dir/$col"  # Unreadable to its owner too, when not root.
  chmod 644 "$dir/$col.img"
  runIn "$dir" "${asUser[@]}" "$trawl" -s none -n -q old
  [[ $status == 255 ]] || fail "exit status $status, not 255"
  [[ $out == "Loading old collection $col ... Failed (either no old collection or corrupt collection)<br>
Can't query an empty collection<br>" ]] || fail "printed: $out"
  (( failed > before )) || pass

  case="unreadable stopwords.txt"
  before=$failed
  fresh stopwords
  echo "the of" >"$dir/stopwords.txt"
  chmod 000 "$dir/stopwords.txt"
  runIn "$dir" "${asUser[@]}" "$trawl" -q old new.txt
  [[ $status == 255 ]] || fail "exit status $status, not 255"
  [[ $out == "Caugh trawlException: Tokenizers/StopWordTokenizer:11 Failed opening stopword file stopwords.txt<br>" ]] ||
    fail "printed: $out"
  (( failed > before )) || pass

  case="unreadable document"
  before=$failed
  fresh document
  chmod 777 "$dir"
  chmod 666 "$dir/$col"
  chmod 000 "$dir/new.txt"
  runIn "$dir" "${asUser[@]}" "$trawl" -s none -n new.txt old.txt
  [[ $status == 0 ]] || fail "exit status $status, not 0"
  [[ $out == "$loaded
Indexing new.txt ... Failed, file not found<br>
Indexing old.txt ... Done [2 token(s) indexed]<br>
Storing updated collection ... Done<br>
Not quering (no query string supplied)<br>" ]] || fail "printed: $out"
  cmp -s "$dir/$col" "$root/before.col" || fail "the collection changed"
  (( failed > before )) || pass

  # Regression: in a directory others may write, a user who could not read
  # the collection set it aside and stored their own, and the next such
  # user's run replaced what had been set aside: the documents were lost.
  # What cannot be read is neither set aside nor replaced.
  case="unreadable collection file, two other users"
  before=$failed
  if (( EUID != 0 )); then
    echo "SKIPPED: $case: only root can be two other users"
    skipped=$(( skipped + 1 ))
  else
    fresh collection
    chmod 777 "$dir"
    chmod 600 "$dir/$col"
    for uid in 65534 65533; do
      runIn "$dir" "${asUser[@]/65534/$uid}" "$trawl" -s none -n new.txt
      [[ $status == 255 ]] || fail "user $uid: exit status $status, not 255"
      [[ $out == "Loading old collection $col ... Failed (either no old collection or corrupt collection)<br>
$failedStore" ]] || fail "user $uid printed: $out"
    done
    cmp -s "$dir/$col" "$root/before.col" || fail "the collection changed"
    [[ ! -e $dir/$col.corrupt ]] || fail "the collection was set aside"
    runIn "$dir" "$trawl" -s none -n -q old
    [[ $out == "$loaded"* && $status == 0 ]] ||
      fail "the owner cannot load the collection: $out"
    (( failed > before )) || pass
  fi

  # The file could not have been written in place: a rename must not
  # replace it either.
  case="readable collection file the user may not write"
  before=$failed
  fresh notwritable
  chmod 777 "$dir"
  chmod 444 "$dir/$col"  # Not writable by its owner either, when not root.
  runIn "$dir" "${asUser[@]}" "$trawl" -s none -n new.txt
  expectFailedStore
else
  echo "CANNOT run as an unprivileged user: root, but neither setpriv nor" \
    "runuser can change the user"
fi

# --- Mount namespace -------------------------------------------------------
if (( canMount )); then
  echo "-- as root in a mount namespace"

  case="read-only bind mount"
  before=$failed
  fresh robind
  runIn "$dir" unshare -m sh -c 'mount --bind "$1" "$1" &&
    mount -o remount,ro,bind "$1" && cd "$1" && exec "$2" -s none -n new.txt' \
    sh "$dir" "$trawl"
  expectFailedStore

  # The old collection fits on the file system, the new one does not; the
  # document stays outside, behind a link.
  case="full file system"
  before=$failed
  fresh disk
  mkdir "$dir/mnt"
  unshare -m sh -c 'cd "$1" && mount -t tmpfs -o size=64k tmpfs mnt &&
    cp -p "$3" "$3.lock" mnt/ && ln -s ../new.txt mnt/new.txt && cd mnt &&
    { "$2" -s none -n new.txt >../out; echo $? >../status;
      cp -p "$3" ../after.col; ls -a >../listing; }' sh "$dir" "$trawl" "$col"
  status=$(cat "$dir/status")
  out=$(cat "$dir/out")
  [[ $status == 255 ]] || fail "exit status $status, not 255"
  [[ $out == "$loaded
$failedStore" ]] || fail "printed: $out"
  cmp -s "$dir/after.col" "$root/before.col" || fail "the old collection changed"
  ! grep -q '\.tmp' "$dir/listing" || fail "a temporary file was left behind"
  (( failed > before )) || pass
else
  echo "SKIPPED the read-only bind mount and the full file system: they need" \
    "root in a mount namespace (unshare -m)"
  skipped=$(( skipped + 2 ))
fi

echo "$ran store and permission case(s) passed, $failed failed, $skipped" \
  "skipped"
if (( ${#asUser[@]} == 0 && ! canMount )); then
  echo "FAILED: neither an unprivileged user nor a read-only mount was" \
    "possible, so no read-only directory was tried"
  exit 1
fi
(( failed == 0 ))
