#!/usr/bin/env bash
# Files that another user leaves beside root's collection. An image is
# believed only where whoever wrote it could have written the collection;
# where anyone may make files (a directory of mode 1777, as /tmp), another
# user's collection or lock is not used: the load fails, and the store
# fails. A store keeps the owner and group of the collection it replaces.
# Needs root and a second user (setpriv); skips otherwise, unless
# TRAWL_NO_SKIP=1, where it fails instead. The library FAILWRITES makes a
# store's image fail.
#   tests/robust/foreign_files.sh TRAWL FORGE FAILWRITES
set -euo pipefail
source "$(dirname "$0")/cases.sh"
usage="usage: foreign_files.sh TRAWL FORGE FAILWRITES"
source=$(realpath "${1:?$usage}")
forgeSource=$(realpath "${2:?$usage}")
library=$(realpath "${3:?$usage}")
col=collection_none_nostopwords.col

(( EUID == 0 )) || skipAll "another user's files need root, and this is $(id -un)"
asUser=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
"${asUser[@]}" true 2>/dev/null || skipAll "setpriv cannot run as user 65534"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
# The other user may not reach the build tree: give them copies.
trawl=$root/Trawl
forge=$root/trawl-forge-image
cp "$source" "$trawl"
cp "$forgeSource" "$forge"
chmod 755 "$trawl" "$forge"
preload=$(preloadFor "$trawl" "$library")

# A directory anyone may write, holding root's collection of secret.txt and
# report.txt, and the files root indexes next; ref is a private directory
# with the same files, where nobody else can put anything.
fresh() {
  dir=$root/$1
  ref=$root/$1-ref
  rm -rf "$dir" "$ref"
  mkdir "$dir" "$ref"
  chmod 1777 "$dir"
  for at in "$dir" "$ref"; do
    echo "secret quarterly figures, not for anyone" >"$at/secret.txt"
    echo "the quarterly results of the report" >"$at/report.txt"
    echo "new words and quarterly results" >"$at/new.txt"
    (cd "$at" && "$trawl" -s none -n secret.txt report.txt >/dev/null)
  done
}

# The other user writes an image of their own for the collection in dir,
# giving it the collection's identity: a document of theirs holding the
# query's terms, and report.txt recorded with 999 tokens. Status 0 if made.
plant() {
  (cd "$dir" && "${asUser[@]}" "$forge" "$col" "$col.img" report.txt 999 \
    https://evil.example/login quarterly results)
}

# Root's query and indexing in dir answer and store exactly as in ref,
# where no other user could write anything.
expectAsReference() {
  local query expected expectedStatus
  for query in "-q|quarterly results" "-m|all|-q|quarterly results"; do
    IFS='|' read -ra words <<<"$query"
    runIn "$ref" "$trawl" -s none -n "${words[@]}"
    expected=$out
    expectedStatus=$status
    runIn "$dir" "$trawl" -s none -n "${words[@]}"
    [[ $out == "$expected" && $status == "$expectedStatus" ]] ||
      fail "the query ${words[*]} printed: $out"
    [[ $out != *evil.example* ]] || fail "the forged document was listed"
  done
  runIn "$ref" "$trawl" -s none -n report.txt new.txt
  expected=$out
  [[ $expected == *"Indexing report.txt ... Done [6 token(s) indexed]<br>"* ]] ||
    fail "the reference run printed: $expected"
  runIn "$dir" "$trawl" -s none -n report.txt new.txt
  [[ $status == 0 ]] || fail "indexing: exit status $status, not 0"
  [[ $out == "$expected" ]] || fail "indexing printed: $out"
  cmp -s "$dir/$col" "$ref/$col" || fail "the stored collection differs"
  ! grep -q evil "$dir/$col" || fail "the forged document was stored"
}

echo "-- as root, another user 65534 through setpriv"

case="a forged image where the image was deleted"
before=$failed
fresh deleted
rm "$dir/$col.img"
plant || fail "the other user could not plant an image"
[[ $(stat -c %u "$dir/$col.img") == 65534 ]] || fail "the image is not theirs"
expectAsReference
(( failed > before )) || pass

# A store whose image could not be written leaves none, and says "Done";
# the other user then plants one where it was, which is not believed either.
case="a forged image planted after a store"
before=$failed
fresh after-store
runIn "$dir" env LD_PRELOAD="$preload" TRAWL_FAIL_CALL=mkostemp TRAWL_FAIL_AT=1 \
  TRAWL_FAIL_FILE="$col.img.tmp.*" TRAWL_FAIL_LOG="$root/failures" \
  "$trawl" -s none -n new.txt
[[ -s $root/failures ]] || fail "the image's temporary was not refused"
[[ $status == 0 && $out == *"Storing updated collection ... Done<br>"* ]] ||
  fail "the store printed: $out"
[[ ! -e $dir/$col.img ]] || fail "the store left an image"
(cd "$ref" && "$trawl" -s none -n new.txt >/dev/null)
plant || fail "the other user could not plant an image"
expectAsReference
(( failed > before )) || pass

# Sticky, as /tmp, or not: either way anyone may make the file.
for mode in 1777 0777; do
  case="another user's collection in a directory of mode $mode"
  before=$failed
  dir=$root/theirs-$mode
  mkdir "$dir"
  chmod "$mode" "$dir"
  echo "quarterly results: log in here" >"$dir/login.txt"
  (cd "$dir" && "${asUser[@]}" "$trawl" -s none -n login.txt >/dev/null)
  echo "the quarterly results of the report" >"$dir/report.txt"
  cp "$dir/$col" "$root/theirs.col"
  runIn "$dir" "$trawl" -s none -n -q quarterly
  [[ $status == 255 ]] || fail "query: exit status $status, not 255"
  [[ $out == "Loading old collection $col ... Failed (either no old collection or corrupt collection)<br>
Can't query an empty collection<br>" ]] || fail "the query printed: $out"
  runIn "$dir" "$trawl" -s none -n report.txt
  [[ $status == 255 ]] || fail "indexing: exit status $status, not 255"
  [[ $out == "Loading old collection $col ... Failed (either no old collection or corrupt collection)<br>
Indexing report.txt ... Done [6 token(s) indexed]<br>
Storing updated collection ... Failed writing $col<br>
Not quering (no query string supplied)<br>" ]] || fail "indexing printed: $out"
  cmp -s "$dir/$col" "$root/theirs.col" || fail "their collection changed"
  [[ $(stat -c %u "$dir/$col") == 65534 ]] ||
    fail "their collection is not theirs"
  ! ls "$dir" | grep -q corrupt || fail "their collection was set aside"
  (( failed > before )) || pass
done

# Their lock, held shared, would stall every indexing run for as long as
# they like.
case="another user's lock where anyone may write"
before=$failed
fresh lock
rm "$dir/$col.lock"
"${asUser[@]}" bash -c 'exec 9>"$1" && flock -s 9 && exec sleep 60' \
  bash "$dir/$col.lock" &
holder=$!
for _ in $(seq 100); do
  [[ -e $dir/$col.lock ]] && ! flock -n -x "$dir/$col.lock" true && break
  sleep 0.05
done
cp "$dir/$col" "$root/lock.col"
runIn "$dir" timeout 20 "$trawl" -s none -n new.txt
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
[[ $status == 255 ]] || fail "exit status $status, not 255"
[[ $out == "Loading old collection $col ... Done [2 document(s) indexed]<br>
Indexing new.txt ... Done [5 token(s) indexed]<br>
Storing updated collection ... Failed writing $col<br>
Not quering (no query string supplied)<br>" ]] || fail "printed: $out"
cmp -s "$dir/$col" "$root/lock.col" || fail "the collection changed"
(( failed > before )) || pass

# Root indexing into another user's collection must leave it theirs to
# replace: the new text file and image keep its owner and group.
case="root stores into another user's collection"
before=$failed
dir=$root/owned
rm -rf "$dir"
mkdir "$dir"
chown 65534:65534 "$dir"
for name in a b c; do echo "words of $name" >"$dir/$name.txt"; done
(cd "$dir" && "${asUser[@]}" "$trawl" -s none -n a.txt >/dev/null)
runIn "$dir" "$trawl" -s none -n b.txt
[[ $status == 0 && $out == *"Storing updated collection ... Done<br>"* ]] ||
  fail "root's store printed: $out"
for file in "$col" "$col.img"; do
  owner=$(stat -c %u:%g "$dir/$file" 2>&1) || true
  [[ $owner == 65534:65534 ]] || fail "$file is owned by $owner"
done
runIn "$dir" "${asUser[@]}" "$trawl" -s none -n c.txt
[[ $status == 0 ]] || fail "their store: exit status $status, not 0"
[[ $out == "Loading old collection $col ... Done [2 document(s) indexed]<br>
Indexing c.txt ... Done [3 token(s) indexed]<br>
Storing updated collection ... Done<br>
Not quering (no query string supplied)<br>" ]] || fail "their store printed: $out"
(( failed > before )) || pass

# The stop-word list decides which words a run keeps: where anyone may make
# files, another user's list, or their link to a file only root may read,
# would choose root's terms (or tell which words that file holds).
for planted in file link; do
  case="another user's stopwords.txt ($planted) where anyone may write"
  before=$failed
  fresh "stopwords-$planted"
  echo "secret quarterly figures" >"$root/private"
  chmod 600 "$root/private"
  if [[ $planted == file ]]; then
    (cd "$dir" && "${asUser[@]}" sh -c 'echo quarterly >stopwords.txt')
  else
    (cd "$dir" && "${asUser[@]}" ln -s "$root/private" stopwords.txt)
  fi
  for run in "-q quarterly" "new.txt"; do
    runIn "$dir" "$trawl" -s none $run
    [[ $status == 255 ]] || fail "$run: exit status $status, not 255"
    [[ $out == "Caugh trawlException: Tokenizers/StopWordTokenizer:11 Failed opening stopword file stopwords.txt<br>" ]] ||
      fail "$run printed: $out"
  done
  [[ ! -e $dir/collection_none_stopwords.col ]] ||
    fail "a collection was stored with their list"
  # Root's own list beside them is read as ever.
  rm "$dir/stopwords.txt"
  echo quarterly >"$dir/stopwords.txt"
  runIn "$dir" "$trawl" -s none new.txt -q 'quarterly results'
  [[ $status == 0 && $out == *"Tokenized query: [ results]<br>"* ]] ||
    fail "root's own list: exit status $status, printed: $out"
  (( failed > before )) || pass
done

echo "$ran case(s) of another user's files passed, $failed failed"
(( failed == 0 ))
