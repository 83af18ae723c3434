#!/usr/bin/env bash
# trawl-index must write what Trawl writes, whatever its number of workers:
# the same standard output, exit status, collection file and image (but the
# image's record of the text file's status), over a tree that mixes good
# files with every kind of failure, names given twice, empty files and a
# file larger than the pipeline's window, then again with the stored files
# unchanged, one changed, and twice more an hour later by a preloaded clock,
# when the files' status comes to vouch for their bytes (TrustWindow); for
# every stemmer, with and without stop words, with and without a query.
# Also its usage errors for -j.
#   tests/robust/pipeline_test.sh TRAWL TRAWL_INDEX CLOCKSHIFT_LIBRARY
set -euo pipefail
usage="usage: pipeline_test.sh TRAWL TRAWL_INDEX CLOCKSHIFT_LIBRARY"
trawl=$(realpath "${1:?$usage}")
index=$(realpath "${2:?$usage}")
clockShift=$(realpath "${3:?$usage}")
# One worker is Trawl's own path; 2 and 3 enter the terms on the main
# thread, 4 in two parts, 8 and 32 in four.
workerCounts=(1 2 3 4 8 32)
stopWords=$(cd "$(dirname "$0")/../../examples" && pwd)/stopwords.txt

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Root reads every file: the runs are made as nobody, so that a file
# without read permission is one they cannot read.
as=()
if [[ $(id -u) == 0 ]]; then
  if ! command -v setpriv > /dev/null; then
    echo "SKIPPED: setpriv is needed to run as another user"
    [[ ${TRAWL_NO_SKIP:-} == 1 ]] && exit 1
    exit 77
  fi
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod 755 "$work"
  # The build may lie where nobody cannot reach it (a clone in a private
  # temporary directory): the runs are of copies here.
  mkdir "$work/bin"
  cp "$trawl" "$index" "$clockShift" "$work/bin/"
  chmod 755 "$work/bin" "$work/bin"/*
  trawl=$work/bin/$(basename "$trawl")
  index=$work/bin/$(basename "$index")
  clockShift=$work/bin/$(basename "$clockShift")
fi

# The tree every run indexes, through the link t in its own directory, so
# that every run sees the same files.
mkdir tree tree/dir
printf 'The Running runners ran; running is what a RUNNER does.\n' > tree/a.txt
printf 'Connection connected connecting connections, of the connective.\n' \
  > tree/b.txt
printf 'alpha beta gamma alpha\nbeta and the gamma of delta\n' > tree/c.txt
printf "It's rock'n'roll: \$100, 50%% and _under_scores_.\n" > tree/d.txt
: > tree/empty.txt
: > tree/empty2.txt
printf 'blank\n' > "tree/ blank.txt"
printf 'new line\n' > "tree/new"$'\n'"line.txt"
printf 'secret words\n' > tree/secret.txt
chmod 000 tree/secret.txt
mkfifo tree/fifo
ln -s /dev/null tree/device
# Larger than the window of files in flight up to 4 workers, 16 MiB.
awk 'BEGIN {
  for (i = 0; i < 330000; i++)
    printf "word%d running connected the alphas of %d and betas\n",
      i % 40000, i % 977
}' > tree/big.txt
chmod -R a+rX tree
chmod 000 tree/secret.txt

# The image's header, in 64-bit words: magic, version, byte order,
# weighting, then the text file's status in words 4 to 10, and its own
# check in word 30, which covers that status. Everything else must be equal.
sameImage() {
  local a=$1 b=$2
  [[ -e $a || -e $b ]] || return 0
  [[ -e $a && -e $b ]] || return 1
  cmp -s -n 32 "$a" "$b" && cmp -s -i 88 -n 152 "$a" "$b" &&
    cmp -s -i 248 "$a" "$b"
}

# runIn DIR PROGRAM ARGS...: runs in DIR, its output in DIR/out and status
# in DIR/status.
runIn() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && "${as[@]}" env "${later[@]}" "$@" > out 2> err) || status=$?
  echo "$status" > "$dir/status"
  rm -f "$dir/err"
}

compare() {
  local what=$1 a=$2 b=$3 name
  cmp -s "$a/out" "$b/out" || {
    fail "$what: standard output differs"
    diff "$a/out" "$b/out" | head -20
  }
  cmp -s "$a/status" "$b/status" ||
    fail "$what: status $(< "$a/status") against $(< "$b/status")"
  for name in "$a"/collection_*; do
    name=${name##*/}
    [[ $name == *.col ]] || continue
    cmp -s "$a/$name" "$b/$name" || fail "$what: $name differs"
    sameImage "$a/$name.img" "$b/$name.img" ||
      fail "$what: $name.img differs"
  done
  [[ $(cd "$a" && ls collection_* 2> /dev/null) == \
    $(cd "$b" && ls collection_* 2> /dev/null) ]] ||
    fail "$what: other files"
}

newRunDir() {
  rm -rf "$1"
  mkdir "$1"
  cp "$stopWords" "$1/"
  ln -s "$work/tree" "$1/t"
  [[ ${#as[@]} == 0 ]] || chown -R 65534:65534 "$1"
}

later=()
first=(t/a.txt t/b.txt t/missing.txt t/c.txt t/empty.txt t/dir t/fifo
  t/device "t/ blank.txt" " t/a.txt" "t/new"$'\n'"line.txt" t/secret.txt /proc/self/mem
  t/a.txt t/d.txt t/empty2.txt t/c.txt)
second=(t/c.txt t/a.txt t/b.txt t/b.txt t/e.txt t/secret.txt t/missing.txt
  /proc/self/mem t/empty.txt t/d.txt t/a.txt)

for stemmer in porter paice lovins none; do
  for words in "" -n; do
    for query in "" "running alpha connect"; do
      options=(-s "$stemmer")
      [[ -z $words ]] || options+=("$words")
      [[ -z $query ]] || options+=(-q "$query")
      files=("${first[@]}")
      # The large file once per stop-word choice: it is slow to index.
      [[ $stemmer != porter || -n $query ]] || files+=(t/big.txt t/a.txt)
      what="${options[*]}"
      # A file stays untrusted (TrustWindow) through all the runs of one
      # setting: none may trust what another did not.
      printf 'alpha beta gamma alpha\nbeta and the gamma of delta\n' \
        > tree/c.txt
      rm -f tree/e.txt
      touch tree/*.txt
      newRunDir ref
      runIn ref "$trawl" "${options[@]}" "${files[@]}"
      for j in "${workerCounts[@]}"; do
        newRunDir "j$j"
        runIn "j$j" "$index" -j "$j" "${options[@]}" "${files[@]}"
        compare "$what -j $j" ref "j$j"
      done
      # Again: the stored files unchanged but c.txt, and e.txt new.
      printf 'gamma changed\n' > tree/c.txt
      printf 'epsilon\n' > tree/e.txt
      chmod a+r tree/e.txt
      runIn ref "$trawl" "${options[@]}" "${second[@]}"
      for j in "${workerCounts[@]}"; do
        runIn "j$j" "$index" "${options[@]}" -j "$j" "${second[@]}"
        compare "$what -j $j, second run" ref "j$j"
      done
      # An hour later the stored files come to be trusted, then are so.
      later=("LD_PRELOAD=$clockShift" TRAWL_TEST_CLOCK_SHIFT=3600)
      for run in third fourth; do
        runIn ref "$trawl" "${options[@]}" "${second[@]}"
        for j in "${workerCounts[@]}"; do
          runIn "j$j" "$index" "${options[@]}" -j "$j" "${second[@]}"
          compare "$what -j $j, $run run" ref "j$j"
        done
      done
      later=()
    done
  done
done

# Usage: Trawl's text with a line for -j; a bad count heads it with an
# error, as a bad stemmer does.
newRunDir usage
runIn usage "$trawl"
jLine='   -j workers                  : Read and tokenize on this many threads (default: the CPUs this process may use, at most 16)<br>'
awk -v line="$jLine" '{ print } /^   -h / { print line }' usage/out \
  > usage/expected
for args in "-j 4" "-j4"; do
  # shellcheck disable=SC2086
  runIn usage "$index" $args
  cmp -s usage/out usage/expected || fail "usage of $args"
  [[ $(< usage/status) == 255 ]] || fail "status of $args"
done
for count in 0 -3 x 3x "" 1025; do
  runIn usage "$index" -j "$count" t/a.txt
  { printf "Error: Unsupported number of workers '%s'<br>\n" "$count"
    cat usage/expected; } > usage/bad
  cmp -s usage/out usage/bad || {
    fail "usage of -j '$count'"
    diff usage/out usage/bad | head -5
  }
  [[ $(< usage/status) == 255 ]] || fail "status of -j '$count'"
  [[ ! -e usage/collection_porter_stopwords.col ]] ||
    fail "-j '$count' indexed"
done
runIn usage "$index" t/a.txt -j
cmp -s usage/out usage/expected || fail "usage of a -j without its value"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "trawl-index wrote what Trawl wrote"
