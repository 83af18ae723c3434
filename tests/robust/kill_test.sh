#!/usr/bin/env bash
# Kills indexing runs with SIGKILL at random moments, spread over a run's
# whole duration, from before it loads to after it stores. After every kill
# the collection must load and be byte for byte either the old collection or
# the old one plus every new document: never less, never a mix; and a query
# must answer the same with whatever image the kill left as without it; half
# the runs start from an image that matches the collection. Then
# the same over a collection that does not load: it must stay in place or be
# kept whole as .corrupt beside the new one. With -i, the runs killed
# are by turns Trawl's and trawl-index's (with three workers), each over its
# own duration, and both must leave what Trawl alone would.
#   tests/robust/kill_test.sh [-i TRAWL_INDEX] TRAWL [KILLS] [SEED]
set -euo pipefail
index=
while getopts i: option; do
  case $option in
    i) index=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $(( OPTIND - 1 ))
trawl=$(realpath "${1:?usage: kill_test.sh [-i TRAWL_INDEX] TRAWL [KILLS] [SEED]}")
kills=${2:-200}
seed=${3:-20240607}
oldDocs=500
newDocs=3000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
col=collection_none_nostopwords.col
started=$SECONDS

fail() {
  echo "FAILED: $*"
  exit 1
}

now_us() { echo $(( $(date +%s%N) / 1000 )); }

mkdir old new
awk -v n="$oldDocs" 'BEGIN { for (i = 0; i < n; i++) {
  f = "old/o" i ".txt"; print "old" i " shared words w" i % 37 > f; close(f) } }'
awk -v n="$newDocs" 'BEGIN { for (i = 0; i < n; i++) {
  f = "new/n" i ".txt"; print "new" i " shared text w" i % 41, "w" i % 41 > f
  close(f) } }'
newFiles=(new/*.txt)

"$trawl" -s none -n old/*.txt >/dev/null || fail "indexing the old documents"
cp "$col" old.col
"$trawl" -s none -n "${newFiles[@]}" >/dev/null || fail "indexing the new ones"
cp "$col" full.col
cmp -s old.col full.col && fail "the new documents changed nothing"

# The writers whose runs are killed, the one of kill k being
# writers[(k / 2) % count], so that each starts with and without an image.
writers=(trawl)
[[ -z $index ]] || writers+=(index)
# writer NAME: sets run to its command line.
writer() {
  case $1 in
    trawl) run=("$trawl") ;;
    index) run=("$index" -j 3) ;;
  esac
}

# How long an undisturbed run of each writer takes, from the shell's point
# of view.
declare -A runUs spanUs
for name in "${writers[@]}"; do
  writer "$name"
  total=0
  for i in 1 2 3; do
    cp old.col "$col"
    t0=$(now_us)
    "${run[@]}" -s none -n "${newFiles[@]}" >/dev/null
    total=$(( total + $(now_us) - t0 ))
    cmp -s "$col" full.col ||
      fail "an undisturbed run of $name gave another collection"
  done
  runUs[$name]=$(( total / 3 ))
  # Some kills come after the run has ended: they must change nothing.
  spanUs[$name]=$(( runUs[$name] * 5 / 4 ))
done

# Starts indexing the new documents with the writer of kill k and kills the
# run after a random delay.
finished=0 staleTmp=0
killRun() {
  name=${writers[(k / 2) % ${#writers[@]}]}
  writer "$name"
  delayUs=$(( ((RANDOM << 15) | RANDOM) % spanUs[$name] ))
  "${run[@]}" -s none -n "${newFiles[@]}" >/dev/null &
  local pid=$!
  sleep "$(printf '%d.%06d' $(( delayUs / 1000000 )) $(( delayUs % 1000000 )))"
  kill -KILL "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  case $status in
    0) finished=$(( finished + 1 )) ;;
    137) ;;
    *) fail "kill $k: the run of $name exited with $status" ;;
  esac
  compgen -G "$col*.tmp*" >/dev/null && staleTmp=$(( staleTmp + 1 ))
  return 0
}

RANDOM=$seed
keptOld=0 keptNew=0 images=0
query="shared w3 new7 old9 text"
for (( k = 1; k <= kills; k++ )); do
  cp old.col "$col"
  # Every other run starts from an image that matches the collection, and
  # so merges with it as it stores; the others from the collection file.
  if (( k % 2 )); then
    "$trawl" -s none -n old/o0.txt >/dev/null || fail "re-indexing o0"
    cmp -s "$col" old.col || fail "re-indexing an unchanged file changed it"
  fi
  killRun

  loading=$("$trawl" -s none -n -q x | sed -n 1p) || true
  if cmp -s "$col" old.col; then
    keptOld=$(( keptOld + 1 ))
    docs=$oldDocs
  elif cmp -s "$col" full.col; then
    keptNew=$(( keptNew + 1 ))
    docs=$(( oldDocs + newDocs ))
  else
    fail "kill $k of $name after ${delayUs}us: the collection is neither the old nor" \
      "the new one"
  fi
  expected="Loading old collection $col ... Done [$docs document(s) indexed]<br>"
  [[ $loading == "$expected" ]] ||
    fail "kill $k of $name after ${delayUs}us: loading said '$loading'"
  [[ -e $col.corrupt ]] && fail "kill $k: a collection was set aside as corrupt"

  withImage=$("$trawl" -s none -n -q "$query") || true
  if [[ -e $col.img ]]; then
    images=$(( images + 1 ))
    mv "$col.img" image.aside
    fileAlone=$("$trawl" -s none -n -q "$query") || true
    mv image.aside "$col.img"
    [[ $withImage == "$fileAlone" ]] ||
      fail "kill $k of $name after ${delayUs}us: the image left beside the collection" \
        "changed the answer"
  fi
done

# What the kills left, the next indexing run removes.
if (( staleTmp > 0 )); then
  "$trawl" -s none -n old/o0.txt >/dev/null || fail "re-indexing o0"
  compgen -G "$col*.tmp*" >/dev/null &&
    fail "an indexing run left the temporaries of killed runs:" $col*.tmp*
fi

for name in "${writers[@]}"; do
  writer "$name"
  echo "runs of ${run[*]##*/} of $newDocs new documents onto $oldDocs killed at" \
    "random moments in 0..$(( spanUs[$name] / 1000 )) ms (an undisturbed run" \
    "takes $(( runUs[$name] / 1000 )) ms)"
done
echo "$kills kills in all, seed $seed"
echo "after the kill: $keptOld held the old collection, $keptNew the new one" \
  "($finished had finished before the signal), $staleTmp left a .tmp behind;" \
  "every one loaded; $images had an image beside them, and it answered as" \
  "the collection did"

# A collection cut short: the run replaces it with the new documents alone
# and keeps it as .corrupt.
head -c 1000 old.col >corrupt.col
cp corrupt.col "$col"
"$trawl" -s none -n "${newFiles[@]}" >/dev/null
cp "$col" replaced.col
cmp -s "$col.corrupt" corrupt.col || fail "the corrupt collection was not kept"
corruptKills=$(( kills / 2 ))
keptCorrupt=0 setAside=0 finished=0 staleTmp=0
for (( k = 1; k <= corruptKills; k++ )); do
  cp corrupt.col "$col"
  rm -f "$col.corrupt"
  killRun
  if cmp -s "$col" corrupt.col; then
    keptCorrupt=$(( keptCorrupt + 1 ))
    [[ ! -e $col.corrupt ]] || cmp -s "$col.corrupt" corrupt.col ||
      fail "corrupt kill $k of $name after ${delayUs}us: .corrupt is not the old file"
  elif cmp -s "$col" replaced.col; then
    setAside=$(( setAside + 1 ))
    cmp -s "$col.corrupt" corrupt.col ||
      fail "corrupt kill $k of $name after ${delayUs}us: the old file was lost"
  else
    fail "corrupt kill $k of $name after ${delayUs}us: the collection is neither the" \
      "old file nor the new collection"
  fi
done

echo "$corruptKills more over a collection cut short: $keptCorrupt left it in" \
  "place, $setAside replaced it and kept it whole as .corrupt ($finished had" \
  "finished, $staleTmp left a .tmp); $(( SECONDS - started )) s in all"
