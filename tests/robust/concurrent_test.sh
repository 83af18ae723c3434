#!/usr/bin/env bash
# Starts indexing runs of disjoint file sets at once on one collection while
# query-only runs load it in a loop. Afterwards every document must be in the
# collection exactly once with the counts its file holds, and every query run
# must have loaded a whole collection: one that some sequence of the indexing
# runs, one after another, would have left. With -i, every other indexing
# run and query loop is trawl-index's (the indexing runs with three workers).
#   tests/robust/concurrent_test.sh [-i TRAWL_INDEX] TRAWL [INDEXING_RUNS]
#     [QUERY_LOOPS]
set -euo pipefail
index=
while getopts i: option; do
  case $option in
    i) index=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $(( OPTIND - 1 ))
trawl=$(realpath \
  "${1:?usage: concurrent_test.sh [-i TRAWL_INDEX] TRAWL [RUNS] [LOOPS]}")
runs=${2:-12}
loops=${3:-4}
filesPerRun=250
rounds=3

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
col=collection_none_nostopwords.col
started=$SECONDS

fail() {
  echo "FAILED: $*"
  exit 1
}

# Run r of round g indexes set/g_r/, whose files repeat their words a
# varying number of times.
for (( g = 0; g < rounds; g++ )); do
  for (( r = 0; r < runs; r++ )); do
    mkdir -p "set/${g}_$r"
  done
done
awk -v rounds="$rounds" -v runs="$runs" -v n="$filesPerRun" 'BEGIN {
  for (g = 0; g < rounds; g++) for (r = 0; r < runs; r++)
    for (i = 0; i < n; i++) {
      f = "set/" g "_" r "/f" i ".txt"
      printf "doc%dx%dx%d common run%dx%d", g, r, i, g, r > f
      for (j = 0; j <= i % 5; j++) printf " w%d", i % 11 > f
      printf "\nCommon\n" > f
      close(f)
    } }'
# writer N: sets run to the command line of indexing run or query loop N.
writer() {
  if [[ -n $index ]] && (( $1 % 2 )); then
    run=("$index" -j 3)
  else
    run=("$trawl")
  fi
}

echo "seed words" >seed.txt
"$trawl" -s none -n seed.txt >/dev/null || fail "indexing the seed document"

# Each query loop runs until the indexing is over, then once more.
for (( q = 0; q < loops; q++ )); do
  writer "$q"
  (
    while [[ ! -e done ]]; do
      "${run[@]}" -s none -n -q common | sed -n 1p >>"query$q.log" || true
    done
    "${run[@]}" -s none -n -q common | sed -n 1p >>"query$q.log" || true
  ) &
  queryPids+=($!)
done

for (( g = 0; g < rounds; g++ )); do
  pids=()
  for (( r = 0; r < runs; r++ )); do
    writer "$(( g + r ))"
    "${run[@]}" -s none -n "set/${g}_$r"/*.txt >"index${g}_$r.log" &
    pids+=($!)
  done
  for (( r = 0; r < runs; r++ )); do
    wait "${pids[$r]}" || fail "indexing run ${g}_$r exited with $?"
    grep -q '^Storing updated collection \.\.\. Done<br>$' "index${g}_$r.log" ||
      fail "indexing run ${g}_$r did not store: $(cat "index${g}_$r.log")"
  done
done
touch done
for pid in "${queryPids[@]}"; do wait "$pid"; done

# Every loading line names a whole number of indexing runs' documents.
queries=0
declare -A sizes
while IFS= read -r line; do
  queries=$(( queries + 1 ))
  [[ $line =~ ^Loading\ old\ collection\ $col\ \.\.\.\ Done\ \[([0-9]+)\ document\(s\)\ indexed\]\<br\>$ ]] ||
    fail "a query run said: $line"
  (( (BASH_REMATCH[1] - 1) % filesPerRun == 0 )) ||
    fail "a query run loaded a partial collection: $line"
  sizes[${BASH_REMATCH[1]}]=1
done < <(cat query*.log)
(( queries > 0 )) || fail "no query ran"

# The collection against the files: one "URI term count" line per posting.
awk 'NR == 2 { n = $1 } NR > 2 && NR <= n + 2 { uri[NR - 3] = $0 }
     NR == n + 4 { t = $1 }
     NR > n + 5 && NR <= n + 5 + t {
       for (j = 0; j < $2; j++) print uri[$(3 + 2 * j)], $1, $(4 + 2 * j) }
     END { if ($0 != "-EOF-") print "no end marker" }' "$col" |
  sort >stored.txt
awk '{ for (i = 1; i <= NF; i++) count[FILENAME " " tolower($i)]++ }
     END { for (k in count) print k, count[k] }' seed.txt set/*/*.txt |
  sort >expected.txt
cmp -s stored.txt expected.txt ||
  fail "the collection does not hold what the files hold:" \
    "$(diff stored.txt expected.txt | head -n 5)"
documents=$(sed -n 2p "$col")
uris=$(sed -n "3,$(( documents + 2 ))p" "$col" | sort | uniq | wc -l)
all=$(( rounds * runs * filesPerRun + 1 ))
(( documents == all && uris == all )) ||
  fail "$documents documents, $uris distinct URIs, $all files"

echo "$rounds rounds of $runs indexing runs of $filesPerRun files each," \
  "started at once${index:+, every other one trawl-index -j 3}, beside" \
  "$loops query loops: $all documents each stored" \
  "once with its counts; $queries query runs, each loaded a whole" \
  "collection (${#sizes[@]} different sizes seen); $(( SECONDS - started )) s"
