#!/usr/bin/env bash
# Kills indexing runs with SIGKILL at random moments, spread over a run's
# whole duration, from before it loads to after it stores. After every kill
# the collection must load and be byte for byte either the old collection or
# the old one plus every new document: never less, never a mix.
#   tests/robust/kill_test.sh TRAWL [KILLS] [SEED]
set -euo pipefail
trawl=$(realpath "${1:?usage: kill_test.sh TRAWL [KILLS] [SEED]}")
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

# How long an undisturbed run takes, from the shell's point of view.
total=0
for i in 1 2 3; do
  cp old.col "$col"
  t0=$(now_us)
  "$trawl" -s none -n "${newFiles[@]}" >/dev/null
  total=$(( total + $(now_us) - t0 ))
done
runUs=$(( total / 3 ))
cmp -s "$col" full.col || fail "an undisturbed run gave another collection"
# Some kills come after the run has ended: they must change nothing.
spanUs=$(( runUs * 5 / 4 ))

RANDOM=$seed
keptOld=0 keptNew=0 finished=0 staleTmp=0
for (( k = 1; k <= kills; k++ )); do
  cp old.col "$col"
  delayUs=$(( ((RANDOM << 15) | RANDOM) % spanUs ))
  "$trawl" -s none -n "${newFiles[@]}" >/dev/null &
  pid=$!
  sleep "$(printf '%d.%06d' $(( delayUs / 1000000 )) $(( delayUs % 1000000 )))"
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  case $status in
    0) finished=$(( finished + 1 )) ;;
    137) ;;
    *) fail "kill $k: the run exited with $status" ;;
  esac
  [[ -e $col.tmp ]] && staleTmp=$(( staleTmp + 1 ))

  loading=$("$trawl" -s none -n -q x | sed -n 1p) || true
  if cmp -s "$col" old.col; then
    keptOld=$(( keptOld + 1 ))
    docs=$oldDocs
  elif cmp -s "$col" full.col; then
    keptNew=$(( keptNew + 1 ))
    docs=$(( oldDocs + newDocs ))
  else
    fail "kill $k after ${delayUs}us: the collection is neither the old nor" \
      "the new one"
  fi
  expected="Loading old collection $col ... Done [$docs document(s) indexed]<br>"
  [[ $loading == "$expected" ]] ||
    fail "kill $k after ${delayUs}us: loading said '$loading'"
  [[ -e $col.corrupt ]] && fail "kill $k: a collection was set aside as corrupt"
done

echo "$kills runs of $newDocs new documents onto $oldDocs killed at random" \
  "moments in 0..$(( spanUs / 1000 )) ms (an undisturbed run takes" \
  "$(( runUs / 1000 )) ms; seed $seed)"
echo "after the kill: $keptOld held the old collection, $keptNew the new one" \
  "($finished had finished before the signal), $staleTmp left a .tmp behind;" \
  "every one loaded; $(( SECONDS - started )) s"
