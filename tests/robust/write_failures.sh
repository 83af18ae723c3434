#!/usr/bin/env bash
# Stores that meet a failing write, one call at a time: with the library
# FAILWRITES preloaded, the N-th call of one kind (write, pwrite, fsync,
# fdatasync, fchmod, rename, link, close, mkostemp, which makes a
# temporary, and copy_file_range, which copies the image's unchanged blocks
# and lists, never the text file's lines, as the trace below checks)
# on one file (the text file's temporary, the image's, the image, the
# collection, the directory) fails with ENOSPC, EFBIG or EIO, for N = 1, 2,
# ... until a run meets no failure. The collection is big enough that the
# store copies long runs of unchanged lines as well as short ones, all
# through the one buffer whose bytes it checks (never by the kernel,
# unchecked). After
# every run: exit 255 with "Failed writing ..." or 0 with "Done" and the
# query answered either way; no temporary left; and either the old text file
# and image byte for byte as they were (a failure before the rename), or the
# new text file with its image or none (after it; "Failed writing" only when
# the directory could not be synced). A query run after it answers as the
# files it finds should.
#   tests/robust/write_failures.sh TRAWL FAILWRITES
set -euo pipefail
source "$(dirname "$0")/cases.sh"
trawl=$(realpath "${1:?usage: write_failures.sh TRAWL FAILWRITES}")
library=$(realpath "${2:?usage: write_failures.sh TRAWL FAILWRITES}")
col=collection_none_nostopwords.col
query='w00040 w20000 n001'

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

preload=$(preloadFor "$trawl" "$library")

# A collection of 800 KB with a 320 KB image; the new document changes
# lines all through it.
storeDocuments "$root"

# The store runs in $root/store; the collection before it and after it are
# made in $root/reference. Three collections before: the thirty documents
# with their image; the same without one, which the store writes line by
# line; and a file that does not load, which the store keeps beside the new
# one (a link, or a rename where links fail).
setUp() {  # setUp DIR: DIR holds the documents and the collection before.
  rm -rf "$1"
  mkdir "$1"
  cp -r "$root/docs" "$root/new.txt" "$1/"
  if [[ $before == loads* ]]; then
    (cd "$1" && "$trawl" -s none -n docs/*.txt >/dev/null)
    [[ $before == loads ]] || rm "$1/$col.img"
  else
    echo "not a collection" >"$1/$col"
  fi
}

# Makes the collection before in $dir again, and keeps its files to compare.
rebuild() {
  setUp "$dir"
  cmp -s "$dir/$col" "$root/old.col" || { echo "FAILED: the collection is not rebuilt the same"; exit 1; }
  rm -f "$root/old.col.img"
  [[ ! -e $dir/$col.img ]] || cp "$dir/$col.img" "$root/old.col.img"
}

# Whether the files $1 and $2 are the same bytes, or both absent.
same() { [[ ! -e $1 && ! -e $2 ]] || cmp -s "$1" "$2"; }

calls=(write pwrite fsync fdatasync fchmod rename link close mkostemp copy_file_range)
files=("$col.tmp*" "$col.img.tmp*" "$col.img" "$col" store)
errors=(ENOSPC EFBIG EIO)
runs=0
injected=0
declare -A metBy

for before in loads "loads without its image" "does not load"; do
  echo "-- a collection that $before"
  setUp "$root/reference"
  cp "$root/reference/$col" "$root/old.col"
  runIn "$root/reference" "$trawl" -s none -n -q "$query"
  oldAnswer=$out
  runIn "$root/reference" "$trawl" -s none -n new.txt -q "$query"
  [[ $status == 0 ]] || { echo "FAILED: the store without failures: $out"; exit 1; }
  storeDone=$out
  storeFailed=${storeDone/Storing updated collection ... Done/Storing updated collection ... Failed writing $col}
  cp "$root/reference/$col" "$root/new.col"
  runIn "$root/reference" "$trawl" -s none -n -q "$query"
  newAnswer=$out
  # The long run of lines is copied through the checked buffer too: a
  # kernel copy would write bytes no one checked. The image's blocks and
  # lists are, with the checksums that cover them. (LeakSanitizer cannot
  # run under strace.)
  if [[ $before == loads ]] && strace -o /dev/null true 2>/dev/null; then
    setUp "$root/traced"
    (cd "$root/traced" &&
      ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      strace -y -o "$root/trace" -e trace=copy_file_range \
      "$trawl" -s none -n new.txt >/dev/null) || true
    copies=$(grep -c '^copy_file_range' "$root/trace" || true)
    lines=$(grep '^copy_file_range' "$root/trace" | grep -cv "\.img>.*\.img\.tmp\.[^>]*>" || true)
    (( lines == 0 )) || { echo "FAILED: lines were copied by the kernel, unchecked"; exit 1; }
    (( copies > 0 )) || { echo "FAILED: the image's unchanged blocks were not copied whole"; exit 1; }
  fi

  dir=$root/store
  rebuild
  for call in "${calls[@]}"; do
    for file in "${files[@]}"; do
      for (( n = 1; ; n++ )); do
        error=${errors[n % 3]}
        case="$call #$n on $file ($error), a collection that $before"
        log=$root/failures
        rm -f "$log"
        runIn "$dir" env LD_PRELOAD="$preload" TRAWL_FAIL_CALL="$call" \
          TRAWL_FAIL_AT="$n" TRAWL_FAIL_FILE="$file" TRAWL_FAIL_ERRNO="$error" \
          TRAWL_FAIL_LOG="$log" "$trawl" -s none -n new.txt -q "$query"
        runs=$(( runs + 1 ))
        met=0
        [[ -s $log ]] && met=1
        injected=$(( injected + met ))
        metBy[$call]=$(( ${metBy[$call]:-0} + met ))
                if [[ $status == 0 ]]; then
          [[ $out == "$storeDone" ]] || fail "exit 0, printed: $out"
        elif [[ $status == 255 ]]; then
          [[ $out == "$storeFailed" ]] || fail "exit 255, printed: $out"
        else
          fail "exit status $status: $out"
        fi
        left=$(cd "$dir" && compgen -G '*.tmp*' || true)
        [[ -z $left ]] || fail "temporaries left: $left"
        if cmp -s "$dir/$col" "$root/old.col"; then
          [[ $status == 255 ]] || fail "said Done, but the old collection is in place"
          same "$dir/$col.img" "$root/old.col.img" || fail "the old image changed"
          expected=$oldAnswer
        elif cmp -s "$dir/$col" "$root/new.col"; then
          [[ $status == 0 || ( $call == fsync && $file == store ) ]] ||
            fail "the new collection is in place, but the store failed"
          expected=$newAnswer
        else
          fail "the collection is neither the old one nor the new one"
          expected=
        fi
        if [[ $before == "does not load" ]]; then
          for aside in "$dir/$col.corrupt"*; do
            [[ ! -e $aside ]] || cmp -s "$aside" "$root/old.col" ||
              fail "$aside is not the collection before"
          done
        fi
        # An image that failed is not left; a failed close of one written
        # whole does not matter.
        if (( met && status == 0 )) && [[ $file == "$col.img"* && $call != close ]]; then
          [[ ! -e $dir/$col.img ]] || fail "an image was left"
        fi
        # The rename is done, but the directory could not be synced.
        if (( met )) && [[ $call == fsync && $file == store ]]; then
          [[ $status == 255 ]] || fail "said Done, but the directory was not synced"
        fi
        runIn "$dir" "$trawl" -s none -n -q "$query"
        [[ $out == "$expected" ]] || fail "the query after it answered: $out"
        (( met || status == 0 )) || fail "failed with no failure met"
        cmp -s "$dir/$col" "$root/old.col" || rebuild
        (( met )) || break
        (( failed < 20 )) || { echo "FAILED: too many failures to go on"; exit 1; }
      done
    done
  done
done
case="the sweep"
echo "$runs store(s) run, $injected of them met a failure, $failed failed"
for call in "${calls[@]}"; do
  echo "  $call: ${metBy[$call]} failure(s) met"
  (( metBy[$call] > 0 )) || fail "no $call was ever made to fail"
done
(( failed == 0 ))
