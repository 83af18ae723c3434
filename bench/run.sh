#!/usr/bin/env bash
# Measures Trawl against its speed and memory targets and prints one markdown
# table, the machine above it (README.md, "Performance", says what it means).
#
#   bench/run.sh [--quick] [--tree DIR] [--kernel]
#
#   --quick    leave out the 80,000-file tree and the 100x tree
#   --tree DIR also measure an indexing run, queries, loading and storing on
#              the files of DIR
#   --kernel   also measure Debian's kernel sources (installs linux-source):
#              the whole tree through xargs and in one run, Documentation/
#              in one run
#   --updates  only the targets of runs that change little (U1 to U4) and
#              the query-only runs on the collections they build, on the
#              25,000-file tree, the 80,000-file one unless --quick, and the
#              kernel sources with --kernel (installs sqlite3 for FTS5)
#   --parallel only trawl-index's targets (T1, T3, W2, and -j 1 against
#              Trawl) on the kernel's documentation prose and sources, or
#              with --quick on the 3,000- and 25,000-file trees (installs
#              sqlite3 for FTS5 beside W2)
#   --scaling  only trawl-index at 1, 2, 4, 8 and 15 workers over T1's and
#              T3's files, a table of wall times and speed-ups (with --quick
#              the synthetic trees)
#
# Environment:
#   TRAWL_BENCH_WORK         where the trees are kept between runs and the
#                            runs happen (default ${TMPDIR:-/tmp}/trawl-bench)
#   TRAWL_BENCH_XARGS_FILES  index only the first N files through xargs
#   TRAWL_BENCH_KEEP=1       keep the runs' directories
#   TRAWL_BENCH_PROGRAM      measure this Trawl instead of the one built
#   TRAWL_BENCH_INDEX_PROGRAM  and this trawl-index
#   TRAWL_BENCH_KERNEL       an unpacked kernel source tree to use instead
#                            of installing and unpacking linux-source
set -euo pipefail
export LC_ALL=C  # A decimal point in $EPOCHREALTIME and awk, whatever the user's.
# The kernel's names, all on one command line, need more than the usual room
# for arguments, which is a quarter of the stack's limit.
ulimit -s unlimited 2>/dev/null || true

# Google Benchmark filters for the stemmers' words per second. Their names
# change as the stemmers are worked on: keep the filters here alone.
PORTER_FILTER='^BM_PorterStem$'
LOVINS_FILTER='^BM_LovinsStem$'
PAICE_FILTER='^BM_PaiceStem/prose:1$'
CHAIN_FILTER='^BM_Chain<PorterWordTokenizer>/stopwords:1$'
TERM_INDEX_FILTER='^BM_TermIndexAddMarkedDocuments$'

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$SRC/build-bench
TRAWL=${TRAWL_BENCH_PROGRAM:-$BUILD/Trawl}
TRAWL_INDEX=${TRAWL_BENCH_INDEX_PROGRAM:-$BUILD/trawl-index}
# What the xargs build and the one run beside it run: Trawl, or trawl-index
# for W2.
BUILDER=("$TRAWL")
WORK=${TRAWL_BENCH_WORK:-${TMPDIR:-/tmp}/trawl-bench}
XARGS_FILES=${TRAWL_BENCH_XARGS_FILES:-}
SEED=1
INDEX_REPEATS=3     # One indexing run takes the best of these.
QUERY_RUNS=21       # A query takes the median of these,
QUERY_BUDGET=15     # or of those that fit in these seconds (3 at least).
MB=1000000

QUICK=
UPDATES=
PARALLEL=
SCALING=
REAL_TREE=
KERNEL=
ROWS=()
GNU_TIME=
SQLITE=

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2
  exit 2
}

say() { echo "== $*" >&2; }

# Floating-point arithmetic: calc EXPRESSION prints its value.
calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }

# num EXPRESSION: its value for the table, three digits or a whole number.
num() { awk "BEGIN { v = $1; printf (v >= 1000 ? \"%.0f\" : \"%.3g\"), v }"; }

# holds EXPRESSION: true when the awk expression is.
holds() { awk "BEGIN { exit !($1) }"; }

# verdict A OP B: "met" when A OP B holds, as awk compares numbers.
verdict() {
  if [[ -z $1 || -z $3 ]]; then
    echo "not measured"
  elif holds "$1 $2 $3"; then
    echo "met"
  else
    echo "not met"
  fi
}

mb() { [[ -n $1 ]] && num "$1 / $MB" || echo ""; }
kb_to_mb() { [[ -n $1 ]] && num "$1 * 1024 / $MB" || echo ""; }
ms() { num "$1 * 1000"; }
ms_per_mb() { [[ -n $1 ]] && calc "1000 * $MB / $1" || echo ""; }

# row TARGET MEASURED FIGURE REFERENCE REF_FIGURE RATIO GOAL RSS MET
row() {
  local cells=("$@") line="|"
  for cell in "${cells[@]}"; do line+=" ${cell:-—} |"; done
  ROWS+=("$line")
}

ensure_gnu_time() {
  if [[ ! -x /usr/bin/time ]] && [[ $(id -u) == 0 ]]; then
    say "installing GNU time"
    apt-get install -y time >&2 || { apt-get update >&2 && apt-get install -y time >&2; } || true
  fi
  if /usr/bin/time -f %M true >/dev/null 2>&1; then
    GNU_TIME=/usr/bin/time
  else
    say "no GNU time: peak RSS is not measured"
  fi
}

# ensure_sqlite: sets SQLITE when Debian's sqlite3 is there, installing it
# where it is missing (as root), for FTS5 beside U2.
ensure_sqlite() {
  if ! command -v sqlite3 >/dev/null && [[ $(id -u) == 0 ]]; then
    say "installing sqlite3"
    apt-get install -y sqlite3 >&2 || { apt-get update >&2 && apt-get install -y sqlite3 >&2; } || true
  fi
  SQLITE=
  if command -v sqlite3 >/dev/null; then
    SQLITE=1
  else
    say "no sqlite3: FTS5 is not measured beside U2"
  fi
}

build() {
  say "building in $BUILD"
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTRAWL_TESTS=OFF -DTRAWL_BENCHMARKS=ON >&2
  cmake --build "$BUILD" --target Trawl trawl-index trawl-maketree CollectionFileBench \
    PorterStemmerBench LovinsStemmerBench PaiceStemmerBench TokenizerBench \
    TermIndexBench >&2
}

machine() {
  local cxx
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "$(nproc) cores, $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM," \
    "Linux $(uname -r), $("$cxx" --version | head -1)"
}

# make_tree FILES WORDS: prints the path of the tree of that size, generated
# unless one of the same parameters and generator source is there.
make_tree() {
  local dir=$WORK/tree-$1-$2-$SEED stamp
  stamp="$1 $2 $SEED $(sha1sum <"$SRC/bench/MakeTree.cpp" | cut -c1-16)"
  if [[ ! -f $dir.made || $(<"$dir.made") != "$stamp" ]]; then
    say "generating $dir"
    rm -rf "$dir" "$dir.made"
    "$BUILD/trawl-maketree" --files "$1" --words "$2" --seed "$SEED" "$dir" >&2
    echo "$stamp" >"$dir.made"
  fi
  echo "$dir"
}

# new_run TREE: makes and enters a fresh directory holding the stop words and
# a link t to TREE; sets RUN to it.
new_run() {
  RUN=$(mktemp -d "$WORK/run.XXXXXX")
  cp "$SRC/examples/stopwords.txt" "$RUN/"
  ln -s "$1" "$RUN/t"
  cd "$RUN"
}

# timed CMD...: runs CMD in the current directory, its output to out.txt;
# sets TOOK (seconds), and RSS_KB (its peak) and USER_S (user CPU of it and
# its children, seconds), both empty without GNU time.
timed() {
  local start=$EPOCHREALTIME
  if [[ -n $GNU_TIME ]]; then
    "$GNU_TIME" -f '%M %U' -o rss.txt "$@" >out.txt
    read -r RSS_KB USER_S < <(tail -1 rss.txt)
  else
    "$@" >out.txt
    RSS_KB= USER_S=
  fi
  TOOK=$(calc "$EPOCHREALTIME - $start")
}

# best_of N SETUP CMD...: runs SETUP (untimed; ":" for none), then CMD, N
# times; sets TOOK to the shortest time and RSS_KB to the largest peak.
best_of() {
  local n=$1 setup=$2 best= rss=0
  shift 2
  for ((i = 0; i < n; ++i)); do
    $setup
    timed "$@"
    if [[ -z $best ]] || holds "$TOOK < $best"; then best=$TOOK; fi
    if [[ -n $RSS_KB ]] && ((RSS_KB > rss)); then rss=$RSS_KB; fi
  done
  TOOK=$best
  RSS_KB=${RSS_KB:+$rss}
}

# median_of CMD...: the median time of QUERY_RUNS runs, or of those that
# fit in QUERY_BUDGET seconds; sets TOOK and RUNS, and RSS_KB from one more
# run, so that GNU time adds nothing to the times.
median_of() {
  local times=() start=$EPOCHREALTIME t
  while ((${#times[@]} < QUERY_RUNS)); do
    t=$EPOCHREALTIME
    "$@" >out.txt
    times+=("$(calc "$EPOCHREALTIME - $t")")
    if ((${#times[@]} >= 3)) && holds "$EPOCHREALTIME - $start > $QUERY_BUDGET"; then
      break
    fi
  done
  RUNS=${#times[@]}
  TOOK=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
  local took=$TOOK
  timed "$@"
  TOOK=$took
}

# median VALUE...: the middle one of the values (of an even count, the
# lower of the two in the middle).
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# interleaved N FUNCTION...: calls the functions in turn, N rounds of them,
# ROUND counting the rounds from 1; each sets TOOK, and the first RSS_KB and
# USER_S too where it runs through timed. Sets MEDIANS to each function's
# median TOOK, USER_S to the first's median user CPU and RSS_KB to its
# largest peak (both empty when it gave none).
interleaved() {
  local n=$1 k took=() users=() rss=
  shift
  for ((ROUND = 1; ROUND <= n; ++ROUND)); do
    for ((k = 1; k <= $#; ++k)); do
      RSS_KB= USER_S=
      "${!k}"
      took[k]+="$TOOK "
      if ((k == 1)); then
        if [[ -n $USER_S ]]; then users+=("$USER_S"); fi
        if [[ -n $RSS_KB ]] && ((RSS_KB > ${rss:-0})); then rss=$RSS_KB; fi
      fi
    done
  done
  MEDIANS=()
  for ((k = 1; k <= $#; ++k)); do
    # shellcheck disable=SC2086  # The times, one word each.
    MEDIANS+=("$(median ${took[k]})")
  done
  USER_S=
  if ((${#users[@]})); then USER_S=$(median "${users[@]}"); fi
  RSS_KB=$rss
}

# tree_files: the files below t/, sorted, into the array FILES; their bytes
# into TREE_BYTES. Warms the cache with them.
tree_files() {
  mapfile -d '' FILES < <(find t/ -type f -print0 | sort -z)
  TREE_BYTES=$(find t/ -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  cat "${FILES[@]}" >/dev/null
}

collection() { echo "$RUN/collection_porter_stopwords.col"; }
size_of() { stat -c %s "$1"; }

# index_run TREE: one indexing run over all of TREE's files, best of
# INDEX_REPEATS, each in a fresh directory, and cat of the same files; sets
# INDEX_TOOK, INDEX_RSS_KB, CAT_TOOK, TREE_BYTES, FILES, and RUN to the last
# run's directory.
index_run() {
  INDEX_TREE=$1
  new_run "$1"
  tree_files
  best_of "$INDEX_REPEATS" fresh_run "$TRAWL" "${FILES[@]}"
  INDEX_TOOK=$TOOK INDEX_RSS_KB=$RSS_KB
  best_of 3 : cat "${FILES[@]}"
  CAT_TOOK=$TOOK
}

# fresh_run: replaces the current run's directory by a fresh one.
fresh_run() {
  local previous=$RUN
  new_run "$INDEX_TREE"
  rm -rf "$previous"
}

# Target 1 (T1): one indexing run against cat of the same files, at most
# GOAL times as long (3 unless given), in the table as ROW (1 unless given).
# Target 5 for the run, too. Sets INDEX_MS_PER_MB.
target_index() {
  local label=$1 goal=${3:-3} name=${4:-1}
  say "indexing $label in one run"
  index_run "$2"
  local what="one run, $label: ${#FILES[@]} files, $(mb "$TREE_BYTES") MB"
  local ratio
  ratio=$(calc "$INDEX_TOOK / $CAT_TOOK")
  INDEX_MS_PER_MB=$(calc "$INDEX_TOOK * $MB / $TREE_BYTES * 1000")
  row "$name" "$what" "$(num "$INDEX_TOOK") s" "cat FILES >/dev/null" "$(num "$CAT_TOOK") s" \
    "$(num "$ratio")x" "≤ ${goal}x" "$(kb_to_mb "$INDEX_RSS_KB") MB" \
    "$(verdict "$ratio" '<=' "$goal")"
  memory_row "indexing run, $label" "$INDEX_RSS_KB" "$(size_of "$(collection)")"
  INDEXED=$(collection)
}

# memory_row WHAT RSS_KB COLLECTION_BYTES: target 5 for an indexing run.
memory_row() {
  local limit rss=
  [[ -n $2 ]] && rss=$(($2 * 1024))
  limit=$(calc "($3 * 2 > 16 * 1048576) ? $3 * 2 : 16 * 1048576")
  row 5 "peak RSS of the $1" "$(mb "$rss") MB" "collection file" \
    "$(mb "$3") MB" "$(num "${rss:-0} / $3")x" "≤ 2x or 16 MB" \
    "$(mb "$rss") MB" "$(verdict "$rss" '<=' "$limit")"
}

# Target 2: the whole tree through xargs, many runs that each load and store
# the growing collection, against cat through the same xargs.
target_xargs() {
  local label=$1
  say "indexing $label through xargs"
  new_run "$2"
  find "$2" -type f -print0 | sort -z >files0
  if [[ -n $XARGS_FILES ]]; then
    head -z -n "$XARGS_FILES" files0 >files0.capped
    mv files0.capped files0
    label+=" (first $XARGS_FILES files)"
  fi
  local count bytes
  count=$(tr -cd '\0' <files0 | wc -c)
  bytes=$(xargs -0 -a files0 stat -c %s | awk '{ s += $1 } END { print s + 0 }')
  xargs -0 -a files0 cat >/dev/null
  best_of 3 : xargs -0 -a files0 cat
  local cat_took=$TOOK
  rm -f rss.all
  if [[ -n $GNU_TIME ]]; then
    timed xargs -0 -a files0 "$GNU_TIME" -a -o rss.all -f %M "$TRAWL"
    RSS_KB=$(sort -n rss.all | tail -1)
  else
    timed xargs -0 -a files0 "$TRAWL"
  fi
  local runs ratio
  runs=$(grep -c '^Loading old collection' out.txt)
  ratio=$(calc "$TOOK / $cat_took")
  # Its goal is U2's now (--updates): this row only shows the figure.
  row 2 "xargs, $label: $count files, $(mb "$bytes") MB, $runs runs" \
    "$(num "$TOOK") s" "xargs -0 cat" "$(num "$cat_took") s" "$(num "$ratio")x" \
    "see U2" "$(kb_to_mb "$RSS_KB") MB" "—"
  memory_row "xargs runs (the largest), $label" "$RSS_KB" "$(size_of "$(collection)")"
  INDEXED=$(collection)
}

# term_table COLLECTION: "postings term" per term, most postings first,
# computed once per collection.
term_table() {
  if [[ ! -f $1.terms ]]; then
    sed -n '/^# termByDoc map:/,/^# EOF/{/^#/!p}' "$1" | cut -d' ' -f1,2 |
      awk '{ print $2, $1 }' | sort -k1,1nr -k2,2 >"$1.terms"
  fi
  echo "$1.terms"
}

# query_postings TERMS_TABLE: the postings of the terms of the query in
# out.txt, as Trawl tokenized it.
query_postings() {
  sed -n 's/^Tokenized query: \[ \(.*\)\]<br>$/\1/p' out.txt | sed 's/ , /\n/g' |
    awk 'NR == FNR { want[$1] = 1; next } ($2 in want) { s += $1 } END { print s + 0 }' \
      - "$1"
}

# query_cases COLLECTION: query-only runs of 1, 2 and 5 terms, any and all,
# on the collection; the words are the terms holding the most postings, the
# 10th most, the 100th... Sets QUERY_WORST (the slowest median), QUERY_CASES
# (lines "terms matcher median runs rss_kb postings") and QUERY_OVER (the
# most RSS above the postings' 8 bytes each, in bytes).
query_cases() {
  local table words=()
  table=$(term_table "$1")
  mapfile -t words < <(awk 'NR == 1 || NR == 10 || NR == 100 || NR == 1000 || NR == 10000 { print $2 }' "$table")
  QUERY_WORST=0 QUERY_CASES= QUERY_OVER=
  cd "$(dirname "$1")"
  for n in 1 2 5; do
    for matcher in any all; do
      median_of "$TRAWL" -m "$matcher" -q "${words[*]:0:n}"
      local postings over
      postings=$(query_postings "$table")
      QUERY_CASES+="$n $matcher $TOOK $RUNS ${RSS_KB:-} $postings"$'\n'
      if holds "$TOOK > $QUERY_WORST"; then QUERY_WORST=$TOOK; fi
      if [[ -n $RSS_KB ]]; then
        over=$((RSS_KB * 1024 - postings * 8))
        if [[ -z $QUERY_OVER ]] || ((over > QUERY_OVER)); then QUERY_OVER=$over; fi
      fi
    done
  done
}

# Target 3: query-only runs against the start of /bin/true; target 5 for
# them, too.
target_query() {
  local label=$1
  say "querying $label"
  median_of /bin/true
  local true_took=$TOOK
  query_cases "$2"
  while read -r n matcher took runs rss postings; do
    row 3 "query-only run, $label: $n term(s), -m $matcher, median of $runs" \
      "$(ms "$took") ms" "/bin/true" "$(ms "$true_took") ms" \
      "$(num "$took / $true_took")x" "≤ 10 ms" "$(kb_to_mb "$rss") MB" \
      "$(verdict "$took" '<=' 0.010)"
  done <<<"${QUERY_CASES%$'\n'}"
  row 5 "query-only runs, $label: peak RSS less 8 B per posting of the query's terms, worst case" \
    "$(mb "$QUERY_OVER") MB" "" "" "" "≤ 32 MB" "" \
    "$(verdict "$QUERY_OVER" '<=' $((32 * MB)))"
}

# load_store COLLECTION: CollectionFileBench's bytes per second, the median
# of three (other work on the machine moves them); sets LOAD_BPS and
# STORE_BPS.
load_store() {
  TRAWL_BENCH_COLLECTION=$1 "$BUILD/CollectionFileBench" --benchmark_format=json \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    >"$1.json" 2>/dev/null || true
  LOAD_BPS=$(bench_value "$1.json" '^BM_LoadFile_median$' bytes_per_second)
  STORE_BPS=$(bench_value "$1.json" '^BM_StoreFile_median$' bytes_per_second)
}

# bench_value JSON NAME FIELD: FIELD of the first benchmark named NAME (a
# regular expression), or nothing.
bench_value() {
  awk -v name="$2" -v field="\"$3\":" '
    $1 == "\"name\":" { gsub(/[",]/, "", $2); current = $2 }
    $1 == field && current ~ name { gsub(/,/, "", $2); print $2; exit }' "$1"
}

# Target 4: parsing and formatting the text collection, against cat of the
# file and dd of it to a file beside it.
target_load_store() {
  local label=$1 col=$2 bytes
  say "loading and storing $label"
  bytes=$(size_of "$col")
  load_store "$col"
  cd "$(dirname "$col")"
  best_of 3 : cat "$col"
  local read_bps write_bps
  read_bps=$(calc "$bytes / $TOOK")
  best_of 3 : dd if="$col" of="$col.copy" bs=1M status=none
  rm -f "$col.copy"
  write_bps=$(calc "$bytes / $TOOK")
  row 4 "load, $label ($(mb "$bytes") MB file)" "$(mb "$LOAD_BPS") MB/s" \
    "cat FILE" "$(mb "$read_bps") MB/s" "$(num "${LOAD_BPS:-0} / $read_bps")x" \
    "≥ 400 MB/s" "" "$(verdict "$LOAD_BPS" '>=' $((400 * MB)))"
  row 4 "store without fsync, $label" "$(mb "$STORE_BPS") MB/s" \
    "dd FILE to a file" "$(mb "$write_bps") MB/s" \
    "$(num "${STORE_BPS:-0} / $write_bps")x" "≥ 800 MB/s" "" \
    "$(verdict "$STORE_BPS" '>=' $((800 * MB)))"
}

# Target 6: trees of 1x, 10x and 100x the files, each indexed in one run; the
# time per MB of indexing, loading and storing, and the slowest query.
target_linear() {
  local sizes=(250 2500 25000) index=() load=() store=() query=() names=()
  [[ -n $QUICK ]] && sizes=(250 2500)
  for files in "${sizes[@]}"; do
    say "linear series: $files files"
    index_run "$(make_tree "$files" 1000)"
    local col
    col=$(collection)
    load_store "$col"
    query_cases "$col"
    names+=("$((files / 250))x")
    index+=("$(calc "$INDEX_TOOK * $MB / $TREE_BYTES * 1000")")
    load+=("$(ms_per_mb "$LOAD_BPS")")
    store+=("$(ms_per_mb "$STORE_BPS")")
    query+=("$(ms "$QUERY_WORST")")
  done
  LARGEST_MS_PER_MB=${index[${#index[@]} - 1]}
  linear_row "indexing time per MB of text" "ms/MB" "${index[@]}"
  linear_row "load time per MB of collection" "ms/MB" "${load[@]}"
  linear_row "store time per MB of collection" "ms/MB" "${store[@]}"
  linear_row "slowest query-only median" "ms" "${query[@]}"
}

# linear_row WHAT UNIT VALUE...: names are in the caller's names array.
linear_row() {
  local what=$1 unit=$2 figure=
  shift 2
  local values=("$@")
  for ((i = 0; i < ${#values[@]}; ++i)); do
    figure+="${figure:+, }${names[i]}: $(num "${values[i]:-0}")"
  done
  local ratio
  [[ -n ${values[0]} && -n ${values[-1]} ]] && ratio=$(calc "${values[-1]} / ${values[0]}")
  row 6 "$what, ${names[*]}" "$figure $unit" "the 1x tree" \
    "$(num "${values[0]:-0}") $unit" "$(num "${ratio:-0}")x" "≤ 1.5x" "" "$(verdict "$ratio" '<=' 1.5)"
}

# Target 7: stems per second of each stemmer.
target_stemmers() {
  say "stemmers"
  local stemmer filter
  for stemmer in Porter Lovins Paice; do
    filter=${stemmer^^}_FILTER
    rate_row 7 "${stemmer}StemmerBench" "${!filter}" items_per_second words \
      10 "$stemmer stemmer"
  done
}

# T2: words a second through the whole chain (word tokenizer, stop words,
# Porter, the stem cache), every word read counted, and terms a second into
# the term index as the stemming chain hands them out.
target_throughput() {
  say "tokenizer chain and term index"
  rate_row T2 TokenizerBench "$CHAIN_FILTER" words words 50 "tokenizer chain"
  rate_row T2 TermIndexBench "$TERM_INDEX_FILTER" items_per_second terms 50 \
    "term index"
}

# rate_row ROW PROGRAM FILTER COUNTER UNIT GOAL WHAT: a row for the rate that
# the benchmark FILTER of PROGRAM gives as COUNTER, UNIT a second, against
# at least GOAL million.
rate_row() {
  local json=$WORK/$2.json value
  "$BUILD/$2" --benchmark_filter="$3" --benchmark_format=json >"$json" \
    2>/dev/null || true
  value=$(bench_value "$json" "$3" "$4")
  row "$1" "$7, $(bench_name "$json") ($2)" "$(mb "$value") M $5/s" "" "" "" \
    "≥ $6 M $5/s" "" "$(verdict "$value" '>=' "$(($6 * 1000000))")"
}

bench_name() { awk '$1 == "\"name\":" { gsub(/[",]/, "", $2); print $2; exit }' "$1"; }

# kernel_tree: prints the unpacked kernel source tree, installing Debian's
# linux-source and unpacking its tarball when needed.
kernel_tree() {
  local tarball
  tarball=$(ls /usr/src/linux-source-*.tar.* 2>/dev/null | sort -V | tail -1 || true)
  if [[ -z $tarball ]]; then
    say "installing linux-source"
    apt-get install -y linux-source >&2 || { apt-get update >&2 && apt-get install -y linux-source >&2; }
    tarball=$(ls /usr/src/linux-source-*.tar.* | sort -V | tail -1)
  fi
  local name dir
  name=$(basename "$tarball")
  name=${name%.tar.*}
  dir=$WORK/kernel/$name
  if [[ ! -f $dir.unpacked ]]; then
    say "unpacking $tarball"
    rm -rf "$dir"
    mkdir -p "$WORK/kernel"
    tar -xf "$tarball" -C "$WORK/kernel"
    touch "$dir.unpacked"
  fi
  echo "$dir"
}

# dd_rate: bytes per second of writing 256 MB with dd and an fsync, beside
# the runs; sets DD_BPS.
dd_rate() {
  local start=$EPOCHREALTIME
  dd if=/dev/zero of="$WORK/dd.out" bs=1M count=256 conv=fsync status=none
  DD_BPS=$(calc "256 * 1048576 / ($EPOCHREALTIME - $start)")
  rm -f "$WORK/dd.out"
}

# dd_pair COLLECTION: the time dd takes to copy the text file and the image
# beside them with an fsync each; sets TOOK.
dd_pair() {
  local start=$EPOCHREALTIME file
  for file in "$1" "$1.img"; do
    [[ -f $file ]] || continue
    dd if="$file" of="$file.copy" bs=1M conv=fsync status=none
    rm -f "$file.copy"
  done
  TOOK=$(calc "$EPOCHREALTIME - $start")
}

# clocked CMD...: runs CMD, its output to /dev/null; sets TOOK.
clocked() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  TOOK=$(calc "$EPOCHREALTIME - $start")
}

# The functions that interleaved calls for the targets U1 to U3 and the
# query-only runs work in the directories and on the files that
# target_updates names: UPDATES_TREE, UPDATES_BASE (holding files0, the
# tree's names through the link t), BUILT (the collection the xargs build
# made), COL (its text file), QUERY_ARGS, BIG_SOURCE.

# xargs_build: the tree through xargs in a fresh directory, which becomes
# BUILT (the one before is removed); sets TOOK, RSS_KB (the largest run's),
# BUILD_RUNS and WRITTEN (the bytes of every pair its runs stored).
xargs_build() {
  new_run "$UPDATES_TREE"
  [[ -z $BUILT ]] || rm -rf "$BUILT"
  BUILT=$RUN
  rm -f rss.all stored.txt
  timed xargs -0 -a "$UPDATES_BASE/files0" "$UPDATES_BASE/note.sh" \
    "${UPDATES_TIME[@]}" "${BUILDER[@]}"
  RSS_KB=
  [[ -z $GNU_TIME ]] || RSS_KB=$(sort -n rss.all | tail -1)
  BUILD_RUNS=$(grep -c '^Loading old collection' out.txt)
  WRITTEN=$(awk '{ s += $2 + $3 } END { print s + 0 }' stored.txt)
}

# build_reference: one run over the same files in a fresh directory, then
# dd's rate with an fsync; sets TOOK to the run's time plus the time dd
# takes to write WRITTEN bytes at that rate, ONE_TIMES and DD_TIMES gaining
# the two parts.
build_reference() {
  new_run "$UPDATES_TREE"
  timed "${BUILDER[@]}" "${FILES[@]}"
  local one=$TOOK dd
  cd "$BUILT"
  rm -rf "$RUN"
  dd_rate
  dd=$(calc "$WRITTEN / $DD_BPS")
  ONE_TIMES+=("$one")
  DD_TIMES+=("$dd")
  TOOK=$(calc "$one + $dd")
}

# fts5_build: SQLite's FTS5 (Porter) building the same tree in one process,
# in a fresh directory; sets TOOK.
fts5_build() {
  new_run "$UPDATES_TREE"
  clocked sqlite3 fts5.db "CREATE VIRTUAL TABLE docs USING fts5(path UNINDEXED, body, tokenize='porter unicode61'); INSERT INTO docs(path, body) SELECT name, CAST(data AS TEXT) FROM fsdir('t/') WHERE (mode & 61440) = 32768;"
  cd "$BUILT"
  rm -rf "$RUN"
}

# rerun_tree: the xargs build again, over the unchanged tree, in BUILT.
rerun_tree() {
  cd "$BUILT"
  rm -f rss.all
  timed xargs -0 -a "$UPDATES_BASE/files0" "${UPDATES_TIME[@]}" "$TRAWL"
  RSS_KB=
  [[ -z $GNU_TIME ]] || RSS_KB=$(sort -n rss.all | tail -1)
}

cat_tree() { clocked xargs -0 -a "$UPDATES_BASE/files0" cat; }

run_query() {
  local start=$EPOCHREALTIME
  "$TRAWL" "${QUERY_ARGS[@]}" >out.txt
  TOOK=$(calc "$EPOCHREALTIME - $start")
}

run_true() { clocked /bin/true; }

# indexed NAME: warns unless the run in out.txt indexed NAME, as every
# repeat of U1 must.
indexed() {
  grep -q "^Indexing $1 \.\.\. Done" out.txt || say "warning: $1 was not indexed"
}

# add_small: adds a small file of a name of its own to the collection.
add_small() {
  printf 'a small new file of a few words %s\n' "$ROUND" >"small-$ROUND.txt"
  sync "small-$ROUND.txt"
  timed "$TRAWL" "small-$ROUND.txt"
  indexed "small-$ROUND.txt"
}

SMALL_TEXT='a small file of a few words'

# change_small: indexes small.txt again, its words other than the last
# run's.
change_small() {
  if ((ROUND % 2)); then
    printf 'other words entirely, now changed\n' >small.txt
  else
    printf '%s\n' "$SMALL_TEXT" >small.txt
  fi
  sync small.txt
  timed "$TRAWL" small.txt
  indexed small.txt
}

# change_big: indexes big.txt, a copy of BIG_SOURCE, again, a line longer
# or shorter than the last run's.
change_big() {
  if ((ROUND % 2)); then
    { cat "$BIG_SOURCE"; echo "one more line"; } >big.txt
  else
    cp "$BIG_SOURCE" big.txt
  fi
  sync big.txt
  timed "$TRAWL" big.txt
  indexed big.txt
}

# index_alone: indexes big.txt alone into an empty collection.
index_alone() {
  local here=$PWD dir
  dir=$(mktemp -d "$WORK/run.XXXXXX")
  cp "$SRC/examples/stopwords.txt" "$dir/"
  cd "$dir"
  timed "$TRAWL" "$here/big.txt"
  cd "$here"
  rm -rf "$dir"
}

dd_stored() { dd_pair "$COL"; }

# heavy_terms COLLECTION: lines "distinct document term..." for the 100
# documents with the most distinct terms, most first, each with up to 8 of
# its terms that no other document holds; computed once per collection.
heavy_terms() {
  if [[ ! -f $1.heavy ]]; then
    sed -n '/^# termByDoc map:/,/^# EOF/{/^#/!p}' "$1" |
      awk '{ for (i = 3; i < NF; i += 2) n[$i]++ }
        $2 == 1 && c[$3] < 8 { c[$3]++; t[$3] = t[$3] " " $1 }
        END { for (d in n) print n[d], d t[d] }' |
      sort -k1,1nr -k2,2n | head -100 >"$1.heavy"
  fi
  echo "$1.heavy"
}

# tokenized: the terms of the query in out.txt, as Trawl tokenized it, one
# a line.
tokenized() {
  sed -n 's/^Tokenized query: \[ \(.*\)\]<br>$/\1/p' out.txt | sed 's/ , /\n/g'
}

# heavy_query COLLECTION: one term of document frequency 1 from each of the
# 100 documents with the most distinct terms, each a term that the query's
# tokenizer chain leaves as it is (stop words and terms that stem to
# another are passed over); sets HEAVY_TERMS, HEAVY_DOCS (the documents
# that gave one) and HEAVY_ENTRIES (the sum of their distinct terms).
heavy_query() {
  local heavy distinct=() candidates=() at=() picks=() i round more line
  heavy=$(heavy_terms "$1")
  while read -r line; do
    read -ra more <<<"$line"
    ((${#more[@]} > 2)) || continue
    distinct+=("${more[0]}")
    candidates+=("${more[*]:2}")
    at+=(0)
  done <"$heavy"
  local -A kept=()
  for ((round = 0; round < 8; ++round)); do
    picks=()
    for i in "${!candidates[@]}"; do
      read -ra more <<<"${candidates[i]}"
      picks+=("${more[at[i]]:-${more[-1]}}")
    done
    "$TRAWL" -m any -q "${picks[*]}" >out.txt
    kept=()
    while read -r line; do [[ -z $line ]] || kept[$line]=1; done < <(tokenized)
    local changed=
    for i in "${!candidates[@]}"; do
      read -ra more <<<"${candidates[i]}"
      if [[ -z ${kept[${picks[i]}]:-} ]] && ((at[i] + 1 < ${#more[@]})); then
        at[i]=$((at[i] + 1)) changed=1
      fi
    done
    [[ -n $changed ]] || break
  done
  HEAVY_TERMS=() HEAVY_ENTRIES=0
  for i in "${!candidates[@]}"; do
    if [[ -n ${kept[${picks[i]}]:-} ]]; then
      HEAVY_TERMS+=("${picks[i]}")
      HEAVY_ENTRIES=$((HEAVY_ENTRIES + distinct[i]))
    fi
  done
  HEAVY_DOCS=${#HEAVY_TERMS[@]}
}

PAIRS=5  # The update targets take the medians of this many pairs.

# Targets U1 to U4 and the query-only runs on one tree, each against a
# command run beside it, the medians of PAIRS interleaved pairs (U2 of
# BUILD_PAIRS, given, where a build takes minutes); the user CPU goal of
# U1 is CPU_GOAL's, given ("—" for none): the xargs build against one run
# over the same files plus dd of what the xargs runs stored, and SQLite's
# FTS5 beside it; the same xargs again over the unchanged tree against cat;
# the README's queries and the heavy query against /bin/true; adding one
# small file, indexing it again changed and indexing the largest file
# again changed against dd of the pair the store ends with; the image's
# size.
target_updates() {
  local label=$1 tree=$2 build_pairs=${3:-$PAIRS} cpu_goal=${4:-—}
  say "updates, $label"
  build_base "$tree"
  local bytes=$BUILD_BYTES

  local builders=(xargs_build build_reference)
  [[ -z $SQLITE ]] || builders+=(fts5_build)
  interleaved "$build_pairs" "${builders[@]}"
  RUN=$BUILT
  cd "$BUILT"
  local build_took=${MEDIANS[0]} reference=${MEDIANS[1]} fts5_took=${MEDIANS[2]:-}
  local build_rss=$RSS_KB one dd ratio pairs="median of $build_pairs pairs"
  ((build_pairs > 1)) || pairs="one pair"
  one=$(median "${ONE_TIMES[@]}")
  dd=$(median "${DD_TIMES[@]}")
  ratio=$(calc "$build_took / $reference")
  row U2 "xargs build, $label: ${#FILES[@]} files, $(mb "$bytes") MB, $BUILD_RUNS runs, stores wrote $(mb "$WRITTEN") MB; $pairs" \
    "$(num "$build_took") s" "one run ($(num "$one") s) + dd of the stored bytes ($(num "$dd") s)" \
    "$(num "$reference") s" "$(num "$ratio")x" "≤ 1.2x" "$(kb_to_mb "$build_rss") MB" \
    "$(verdict "$ratio" '<=' 1.2)"
  if [[ -n $fts5_took ]]; then
    ratio=$(calc "$build_took / $fts5_took")
    row U2 "xargs build beside SQLite's FTS5 (porter unicode61) building the same tree in one process, $label; $pairs" \
      "$(num "$build_took") s" "sqlite3 fts5.db ... fsdir('t/')" "$(num "$fts5_took") s" \
      "$(num "$ratio")x" "well below 1x" "" "$(verdict "$ratio" '<' 1)"
  fi

  interleaved "$PAIRS" rerun_tree cat_tree
  ratio=$(calc "${MEDIANS[0]} / ${MEDIANS[1]}")
  row U3 "xargs again over the unchanged tree, $label; median of $PAIRS pairs" \
    "$(num "${MEDIANS[0]}") s" "xargs -0 cat" "$(num "${MEDIANS[1]}") s" \
    "$(num "$ratio")x" "≤ 2x" "$(kb_to_mb "$RSS_KB") MB" "$(verdict "$ratio" '<=' 2)"

  COL=$(collection)
  update_queries
  update_changes
  cd "$BUILT"

  local image=0
  [[ -f $COL.img ]] && image=$(size_of "$COL.img")
  ratio=$(calc "$image / $(size_of "$COL")")
  row U4 "image beside the text file, $label" "$(mb "$image") MB" "text file" \
    "$(mb "$(size_of "$COL")") MB" "$(num "$ratio")x" "≤ 0.6x" "" \
    "$(verdict "$ratio" '<=' 0.6)"
}

# build_base TREE: a fresh directory, UPDATES_BASE, for the builds of TREE
# that interleaved runs: it holds files0 (the tree's names through the link
# t, sorted) and note.sh. Sets UPDATES_TREE, FILES, BUILD_BYTES (their
# bytes) and UPDATES_TIME, and empties BUILT, ONE_TIMES and DD_TIMES.
build_base() {
  new_run "$1"
  UPDATES_BASE=$RUN UPDATES_TREE=$1 BUILT= ONE_TIMES=() DD_TIMES=()
  # Names through the link t, short enough for a whole tree's on one
  # command line (at most 6 MB of them, whatever the stack limit).
  find t/ -type f -print0 | sort -z >files0
  mapfile -d '' FILES <files0
  BUILD_BYTES=$(xargs -0 -a files0 stat -c %s | awk '{ s += $1 } END { print s + 0 }')
  xargs -0 -a files0 cat >/dev/null
  # Each run of the build notes the pair it stored, when it stored a new one.
  cat >note.sh <<'NOTE'
#!/usr/bin/env bash
"$@"
status=$?
col=collection_porter_stopwords.col
now="$(stat -c '%i %s' "$col" 2>/dev/null) $(stat -c %s "$col.img" 2>/dev/null)"
[[ $now == "$(tail -1 stored.txt 2>/dev/null)" ]] || echo "$now" >>stored.txt
exit $status
NOTE
  chmod +x note.sh
  UPDATES_TIME=()
  [[ -z $GNU_TIME ]] || UPDATES_TIME=("$GNU_TIME" -a -o rss.all -f %M)
}

# update_queries: the README's queries (target 3's) and the heavy query on
# COL, each against /bin/true.
update_queries() {
  local table words=() n matcher took true_took
  table=$(term_table "$COL")
  mapfile -t words < <(awk 'NR == 1 || NR == 10 || NR == 100 || NR == 1000 || NR == 10000 { print $2 }' "$table")
  for n in 1 2 5; do
    for matcher in any all; do
      QUERY_ARGS=(-m "$matcher" -q "${words[*]:0:n}")
      interleaved "$PAIRS" run_query run_true
      took=${MEDIANS[0]} true_took=${MEDIANS[1]}
      timed "$TRAWL" "${QUERY_ARGS[@]}"
      row Q "query-only run, $label: $n term(s), -m $matcher, median of $PAIRS pairs" \
        "$(ms "$took") ms" "/bin/true" "$(ms "$true_took") ms" \
        "$(num "$took / $true_took")x" "≤ 10 ms" "$(kb_to_mb "$RSS_KB") MB" \
        "$(verdict "$took" '<=' 0.010)"
    done
  done
  say "the heavy query's terms, $label"
  heavy_query "$COL"
  QUERY_ARGS=(-m any -q "${HEAVY_TERMS[*]}")
  interleaved "$PAIRS" run_query run_true
  took=${MEDIANS[0]} true_took=${MEDIANS[1]}
  timed "$TRAWL" "${QUERY_ARGS[@]}"
  local matched
  matched=$(sed -n 's/^Quering .* Done \[\([0-9]*\) document(s) matched\].*/\1/p' out.txt)
  row Q "heavy query, $label: a term of document frequency 1 from each of the $HEAVY_DOCS documents with the most distinct terms ($HEAVY_ENTRIES list entries), -m any, ${matched:-?} matched; median of $PAIRS pairs" \
    "$(ms "$took") ms" "/bin/true" "$(ms "$true_took") ms" \
    "$(num "$took / $true_took")x" "≤ 50 ms" "$(kb_to_mb "$RSS_KB") MB" \
    "$(verdict "$took" '<=' 0.050)"
  row Q "heavy query, $label: its time per entry of those documents' term lists" \
    "$(num "$took * 1e9 / ($HEAVY_ENTRIES > 0 ? $HEAVY_ENTRIES : 1)") ns" "" "" "" "—" "" "—"
}

# update_changes: U1 in BUILT, each repeat from a collection with a trusted
# image of the pair the last repeat stored.
update_changes() {
  cd "$BUILT"
  interleaved "$PAIRS" add_small dd_stored
  change_rows "adding one small file"
  printf '%s\n' "$SMALL_TEXT" >small.txt
  "$TRAWL" small.txt >out.txt
  interleaved "$PAIRS" change_small dd_stored
  change_rows "re-indexing that small file, changed"

  BIG_SOURCE=$(find t/ -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  cp "$BIG_SOURCE" big.txt
  "$TRAWL" big.txt >out.txt
  interleaved "$PAIRS" change_big dd_stored index_alone
  local took=${MEDIANS[0]} dd=${MEDIANS[1]} alone=${MEDIANS[2]} rss=$RSS_KB
  local reference ratio
  reference=$(calc "1.2 * $dd + 0.020 + 1.2 * $alone")
  ratio=$(calc "$took / $reference")
  row U1 "re-indexing the largest document, $label: a copy of $BIG_SOURCE ($(mb "$(size_of big.txt)") MB), changed; median of $PAIRS triples" \
    "$(ms "$took") ms" "1.2 × dd of the pair ($(ms "$dd") ms) + 20 ms + 1.2 × indexing it alone into an empty collection ($(ms "$alone") ms)" \
    "$(ms "$reference") ms" "$(num "$ratio")x" "≤ 1x" "$(kb_to_mb "$rss") MB" \
    "$(verdict "$ratio" '<=' 1)"
}

# change_rows WHAT: U1's rows from interleaved's figures of a change and dd.
change_rows() {
  local took=${MEDIANS[0]} dd=${MEDIANS[1]} rss=$RSS_KB user=$USER_S
  local reference ratio image=0
  [[ -f $COL.img ]] && image=$(size_of "$COL.img")
  reference=$(calc "1.2 * $dd + 0.020")
  ratio=$(calc "$took / $reference")
  row U1 "$1, $label ($(mb "$(size_of "$COL")") MB text file, $(mb "$image") MB image); median of $PAIRS pairs" \
    "$(ms "$took") ms" "1.2 × dd of the pair ($(ms "$dd") ms) + 20 ms" "$(ms "$reference") ms" \
    "$(num "$ratio")x" "≤ 1x, ≤ 32 MB" "$(kb_to_mb "$rss") MB" \
    "$(verdict "$(calc "($ratio <= 1) && (${rss:-0} * 1024 <= 32 * $MB)")" '==' 1)"
  local goal=— met=—
  if [[ $cpu_goal != — ]]; then
    goal="≤ $cpu_goal ms"
    met=$(verdict "$user" '<=' "$(calc "$cpu_goal / 1000")")
  fi
  row U1 "$1, $label: user CPU of the run and its children (GNU time %U), median" \
    "${user:+$(ms "$user") ms}" "" "" "" "$goal" "" "$met"
}

PARALLEL_PAIRS=7  # trawl-index's targets take the medians of this many.
SCALING_WORKERS=(1 2 4 8 15)

# kernel_sources: prints the kernel source tree to measure.
kernel_sources() {
  if [[ -n ${TRAWL_BENCH_KERNEL:-} ]]; then
    (cd "$TRAWL_BENCH_KERNEL" && pwd)
  else
    kernel_tree
  fi
}

# prose_files: the kernel documentation's prose below t/ (the *.rst and
# *.txt files of Documentation/ outside devicetree/ and translations/),
# sorted, into the array FILES; their bytes into TREE_BYTES. Warms the
# cache with them.
prose_files() {
  mapfile -d '' FILES < <(find t/Documentation -type f \
    \( -name '*.rst' -o -name '*.txt' \) \
    -not -path 't/Documentation/devicetree/*' \
    -not -path 't/Documentation/translations/*' -print0 | sort -z)
  TREE_BYTES=$(printf '%s\0' "${FILES[@]}" | xargs -0 stat -c %s |
    awk '{ s += $1 } END { print s + 0 }')
  cat "${FILES[@]}" >/dev/null
}

# parallel_files TREE SELECT: a directory, PARALLEL_BASE, with the link t to
# TREE, and SELECT (tree_files or prose_files) run in it.
parallel_files() {
  PARALLEL_TREE=$1 PARALLEL_LAST=
  new_run "$1"
  PARALLEL_BASE=$RUN
  "$2"
  declare -gA PEAK_KB=()
}

# fresh_index NAME CMD...: CMD over FILES in a fresh directory, which
# becomes PARALLEL_LAST (the one before is removed); sets TOOK, RSS_KB, and
# PEAK_KB[NAME] to the largest peak of NAME's runs.
fresh_index() {
  local name=$1
  shift
  new_run "$PARALLEL_TREE"
  [[ -z $PARALLEL_LAST ]] || rm -rf "$PARALLEL_LAST"
  PARALLEL_LAST=$RUN
  timed "$@" "${FILES[@]}"
  if [[ -n $RSS_KB ]] && ((RSS_KB > ${PEAK_KB[$name]:-0})); then
    PEAK_KB[$name]=$RSS_KB
  fi
}

index_many() { fresh_index many "$TRAWL_INDEX"; }
index_one() { fresh_index one "$TRAWL_INDEX" -j 1; }
index_trawl() { fresh_index trawl "$TRAWL"; }

# cat_dd: cat of FILES, single-threaded, then dd of the text file and the
# image the last run ended with; sets TOOK to the sum, CAT_TIMES and
# PAIR_TIMES gaining the two parts.
cat_dd() {
  cd "$PARALLEL_LAST"
  clocked cat "${FILES[@]}"
  local cat_took=$TOOK
  dd_pair "$(collection)"
  CAT_TIMES+=("$cat_took")
  PAIR_TIMES+=("$TOOK")
  TOOK=$(calc "$cat_took + $TOOK")
}

# target_parallel ROW LABEL TREE SELECT GOAL: trawl-index over the files
# that SELECT picks in TREE, on its default workers, against cat and dd of
# the pair it ends with, at most GOAL times as long; and -j 1 against
# Trawl, at most 1.05 times as long; medians of PARALLEL_PAIRS rounds of
# the four. Its peak RSS: at most 48 MB on T1, Trawl's on T3.
target_parallel() {
  local name=$1 label=$2 goal=$5
  say "trawl-index, $label"
  parallel_files "$3" "$4"
  CAT_TIMES=() PAIR_TIMES=()
  interleaved "$PARALLEL_PAIRS" index_many cat_dd index_one index_trawl
  local many=${MEDIANS[0]} reference=${MEDIANS[1]} one=${MEDIANS[2]}
  local trawl=${MEDIANS[3]} cat dd ratio rss_goal rss_met
  cat=$(median "${CAT_TIMES[@]}")
  dd=$(median "${PAIR_TIMES[@]}")
  ratio=$(calc "$many / $reference")
  local rss=${PEAK_KB[many]:-} trawl_rss=${PEAK_KB[trawl]:-}
  if [[ $name == T1 ]]; then
    rss_goal="≤ 48 MB"
    rss_met=$(verdict "${rss:-0}" '<=' $((48 * MB / 1024)))
  else
    rss_goal="≤ Trawl's ($(kb_to_mb "$trawl_rss") MB)"
    rss_met=$(verdict "${rss:-0}" '<=' "${trawl_rss:-0}")
  fi
  [[ -n $rss ]] || rss_met="not measured"
  local met
  met=$(verdict "$ratio" '<=' "$goal")
  [[ $met == met && $rss_met != met ]] && met="not met (RSS)"
  row "$name" "trawl-index over $label: ${#FILES[@]} files, $(mb "$TREE_BYTES") MB, default -j ($(nproc) CPUs); median of $PARALLEL_PAIRS pairs" \
    "$(num "$many") s" "cat FILES ($(num "$cat") s) + dd bs=1M conv=fsync of the text file and image ($(num "$dd") s)" \
    "$(num "$reference") s" "$(num "$ratio")x" "≤ ${goal}x, RSS $rss_goal" \
    "$(kb_to_mb "$rss") MB" "$met"
  ratio=$(calc "$one / $trawl")
  row "$name" "trawl-index -j 1 over $label; median of $PARALLEL_PAIRS pairs" \
    "$(num "$one") s" "Trawl FILES" "$(num "$trawl") s" "$(num "$ratio")x" \
    "≤ 1.05x" "$(kb_to_mb "${PEAK_KB[one]:-}") MB" "$(verdict "$ratio" '<=' 1.05)"
  cd /
  rm -rf "$PARALLEL_LAST" "$PARALLEL_BASE"
}

# target_w2 LABEL TREE: the tree through xargs -0 trawl-index against its
# one run over the same files plus dd of all the bytes its stores wrote,
# and SQLite's FTS5 beside it; medians of PARALLEL_PAIRS.
target_w2() {
  local label=$1
  say "trawl-index through xargs, $label"
  build_base "$2"
  BUILDER=("$TRAWL_INDEX")
  local builders=(xargs_build build_reference)
  [[ -z $SQLITE ]] || builders+=(fts5_build)
  interleaved "$PARALLEL_PAIRS" "${builders[@]}"
  BUILDER=("$TRAWL")
  local build_took=${MEDIANS[0]} reference=${MEDIANS[1]} fts5_took=${MEDIANS[2]:-}
  local one dd ratio pairs="median of $PARALLEL_PAIRS pairs"
  one=$(median "${ONE_TIMES[@]}")
  dd=$(median "${DD_TIMES[@]}")
  ratio=$(calc "$build_took / $reference")
  row W2 "xargs -0 trawl-index, $label: ${#FILES[@]} files, $(mb "$BUILD_BYTES") MB, $BUILD_RUNS runs, stores wrote $(mb "$WRITTEN") MB; $pairs" \
    "$(num "$build_took") s" "T3's run ($(num "$one") s) + dd of the stored bytes ($(num "$dd") s)" \
    "$(num "$reference") s" "$(num "$ratio")x" "≤ 1.2x" "$(kb_to_mb "$RSS_KB") MB" \
    "$(verdict "$ratio" '<=' 1.2)"
  if [[ -n $fts5_took ]]; then
    ratio=$(calc "$build_took / $fts5_took")
    row W2 "xargs -0 trawl-index beside SQLite's FTS5 (porter unicode61) building the same tree in one process, $label; $pairs" \
      "$(num "$build_took") s" "sqlite3 fts5.db ... fsdir('t/')" "$(num "$fts5_took") s" \
      "$(num "$ratio")x" "well below 1x" "" "$(verdict "$ratio" '<' 1)"
  fi
  cd /
  rm -rf "$BUILT" "$UPDATES_BASE"
}

# parallel_targets: T1, T3 and W2 on the kernel, or with --quick on the
# synthetic trees.
parallel_targets() {
  if [[ -n $QUICK ]]; then
    local small large
    small=$(make_tree 3000 1000)
    large=$(make_tree 25000 1000)
    target_parallel T1 "the 3,000-file tree" "$small" tree_files 1.5
    target_parallel T3 "the 25,000-file tree" "$large" tree_files 2
    target_w2 "25,000-file tree" "$large"
  else
    local kernel
    kernel=$(kernel_sources)
    target_parallel T1 "the kernel's documentation prose" "$kernel" prose_files 1.5
    target_parallel T3 "the kernel sources" "$kernel" tree_files 2
    target_w2 "kernel sources" "$kernel"
  fi
}

# scaling_series TREE SELECT: trawl-index at each of SCALING_WORKERS over
# the files SELECT picks in TREE, PARALLEL_PAIRS rounds of them in turn;
# sets SERIES to the median of each, in that order, and SERIES_WHAT.
scaling_series() {
  parallel_files "$1" "$2"
  local round j times=()
  for ((round = 1; round <= PARALLEL_PAIRS; ++round)); do
    for j in "${!SCALING_WORKERS[@]}"; do
      fresh_index "${SCALING_WORKERS[j]}" "$TRAWL_INDEX" -j "${SCALING_WORKERS[j]}"
      times[j]+="$TOOK "
    done
  done
  SERIES=()
  for j in "${!SCALING_WORKERS[@]}"; do
    # shellcheck disable=SC2086  # The times, one word each.
    SERIES+=("$(median ${times[j]})")
  done
  SERIES_WHAT="${#FILES[@]} files, $(mb "$TREE_BYTES") MB"
  cd /
  rm -rf "$PARALLEL_LAST" "$PARALLEL_BASE"
}

# scaling: the series of T1 and T3, for print_scaling.
scaling() {
  local small large
  if [[ -n $QUICK ]]; then
    small=$(make_tree 3000 1000) large=$(make_tree 25000 1000)
    say "scaling, the 3,000-file tree"
    scaling_series "$small" tree_files
    T1_SERIES=("${SERIES[@]}") T1_WHAT="3,000-file tree, $SERIES_WHAT"
    say "scaling, the 25,000-file tree"
    scaling_series "$large" tree_files
    T3_SERIES=("${SERIES[@]}") T3_WHAT="25,000-file tree, $SERIES_WHAT"
  else
    small=$(kernel_sources)
    say "scaling, the kernel's documentation prose"
    scaling_series "$small" prose_files
    T1_SERIES=("${SERIES[@]}") T1_WHAT="kernel documentation prose, $SERIES_WHAT"
    say "scaling, the kernel sources"
    scaling_series "$small" tree_files
    T3_SERIES=("${SERIES[@]}") T3_WHAT="kernel sources, $SERIES_WHAT"
  fi
}

print_scaling() {
  echo "T1: $T1_WHAT; T3: $T3_WHAT; medians of $PARALLEL_PAIRS rounds, each from an empty directory"
  echo
  echo "| workers (-j) | T1 wall time | T1 speed-up | T3 wall time | T3 speed-up |"
  echo "|---|---|---|---|---|"
  local j
  for j in "${!SCALING_WORKERS[@]}"; do
    echo "| ${SCALING_WORKERS[j]} | $(num "${T1_SERIES[j]}") s | $(num "${T1_SERIES[0]} / ${T1_SERIES[j]}")x | $(num "${T3_SERIES[j]}") s | $(num "${T3_SERIES[0]} / ${T3_SERIES[j]}")x |"
  done
}

print_table() {
  echo "| target | measured | figure | reference | its figure | ratio | goal | peak RSS | verdict |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
}

cleanup() {
  cd /
  [[ ${TRAWL_BENCH_KEEP:-} == 1 ]] || rm -rf "$WORK"/run.*
}

# The README's targets 1 to 7, and those of --tree and --kernel.
every_target() {
  target_index "3,000-file tree" "$(make_tree 3000 1000)"
  local t1_ms_per_mb=$INDEX_MS_PER_MB
  target_load_store "3,000-file tree" "$INDEXED"
  if [[ -z $QUICK ]]; then
    target_xargs "80,000-file tree" "$(make_tree 80000 2200)"
    target_query "80,000-file tree" "$INDEXED"
    target_load_store "80,000-file tree" "$INDEXED"
  else
    target_query "3,000-file tree" "$INDEXED"
  fi
  target_linear
  if [[ -z $QUICK ]]; then
    local ratio
    ratio=$(calc "$LARGEST_MS_PER_MB / $t1_ms_per_mb")
    row T3 "indexing time per MB, 25,000-file tree" "$(num "$LARGEST_MS_PER_MB") ms/MB" \
      "3,000-file tree" "$(num "$t1_ms_per_mb") ms/MB" "$(num "$ratio")x" "≤ 1.2x" "" \
      "$(verdict "$ratio" '<=' 1.2)"
  fi
  target_throughput
  target_stemmers
  if [[ -n $REAL_TREE ]]; then
    target_index "$REAL_TREE" "$REAL_TREE"
    target_query "$REAL_TREE" "$INDEXED"
    target_load_store "$REAL_TREE" "$INDEXED"
  fi
  if [[ -n $KERNEL ]]; then
    local kernel
    kernel=$(kernel_tree)
    target_index "kernel Documentation/" "$kernel/Documentation"
    target_index "kernel sources" "$kernel" 6 T3
    target_xargs "kernel sources" "$kernel"
    target_query "kernel sources" "$INDEXED"
  fi
}

main() {
  while (($#)); do
    case $1 in
      --quick) QUICK=1 ;;
      --tree) (($# >= 2)) || usage; REAL_TREE=$(cd "$2" && pwd); shift ;;
      --kernel) KERNEL=1 ;;
      --updates) UPDATES=1 ;;
      --parallel) PARALLEL=1 ;;
      --scaling) SCALING=1 ;;
      *) usage ;;
    esac
    shift
  done
  local started=$EPOCHREALTIME
  mkdir -p "$WORK"
  trap cleanup EXIT
  ensure_gnu_time
  build
  # Room for the names of a whole tree on one command line.
  ulimit -s 65536 2>/dev/null || true

  if [[ -n $SCALING ]]; then
    scaling
  elif [[ -n $PARALLEL ]]; then
    ensure_sqlite
    parallel_targets
  elif [[ -n $UPDATES ]]; then
    ensure_sqlite
    target_updates "25,000-file tree" "$(make_tree 25000 1000)"
    # One pair of builds where a build takes minutes.
    [[ -n $QUICK ]] || target_updates "80,000-file tree" "$(make_tree 80000 2200)" 1
    [[ -z $KERNEL ]] || target_updates "kernel sources" "$(kernel_tree)" 1 150
  else
    every_target
  fi

  echo
  machine
  echo
  if [[ -n $SCALING ]]; then print_scaling; else print_table; fi
  echo
  echo "bench/run.sh${SCALING:+ --scaling}${PARALLEL:+ --parallel}${UPDATES:+ --updates}${QUICK:+ --quick}${REAL_TREE:+ --tree $REAL_TREE}${KERNEL:+ --kernel}" \
    "took $(calc "int($EPOCHREALTIME - $started + 0.5)") s"
}

main "$@"
