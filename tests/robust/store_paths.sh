#!/usr/bin/env bash
# The same runs in three directories: one keeps the image each store wrote,
# one deletes it before every run (the run reads the collection file), one
# flips a byte of it in the middle before every run (the run reads what
# holds together and the collection file for the rest). Runs add files,
# index them again with new terms, without their terms, with none, name a
# file twice, and query; each answers with the same bytes and status in all
# three, and leaves the same collection file.
#   store_paths.sh TRAWL
set -uo pipefail
trawl=$(realpath "$1")
source "$(dirname "$0")/cases.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
col=collection_porter_stopwords.col
dirs=(kept deleted damaged)
for d in "${dirs[@]}"; do
  mkdir "$root/$d"
  printf 'the\nof\nand\na\n' >"$root/$d/stopwords.txt"
done

# text N SEED: N words drawn from a vocabulary of 3,000, some with a common
# stem, so that runs make new terms in the middle of the stored ones.
text() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
      w = int(rand() * rand() * 3000)
      printf "%s%d%s ", (w % 3 ? "term" : "word"), w, (w % 7 ? "" : "ing")
    }
    print ""
  }'
}
# put NAME CONTENT: the same file in every directory.
put() {
  for d in "${dirs[@]}"; do printf '%s\n' "$2" >"$root/$d/$1"; done
}
# damage: flips one byte in the middle of the image, where one is.
damage() {
  local image=$root/damaged/$col.img size
  [[ -f $image ]] || return 0
  size=$(stat -c %s "$image")
  printf '\xa5' | dd of="$image" bs=1 seek=$(( size / 2 )) conv=notrunc status=none
}
# step ARGS...: one run in each directory, compared.
step() {
  case="run $*"
  rm -f "$root/deleted/$col.img"
  damage
  local outs=() statuses=()
  for d in "${dirs[@]}"; do
    runIn "$root/$d" "$trawl" "$@"
    outs+=("$out")
    statuses+=("$status")
  done
  [[ ${statuses[0]} == 0 ]] || fail "exit status ${statuses[0]}: ${outs[0]}"
  for i in 1 2; do
    [[ ${outs[i]} == "${outs[0]}" ]] || fail "${dirs[i]} answered otherwise"
    [[ ${statuses[i]} == "${statuses[0]}" ]] || fail "${dirs[i]} exited ${statuses[i]}"
    cmp -s "$root/${dirs[i]}/$col" "$root/kept/$col" ||
      fail "${dirs[i]} stored another collection"
  done
  [[ -f $root/kept/$col.img ]] || fail "no image was kept"
  pass
}

for f in 0 1 2 3 4 5 6 7; do put "f$f.txt" "$(text 400 $f)"; done
step f0.txt f1.txt f2.txt f3.txt -q "term1 word12 term100"
step f4.txt f5.txt -q "term1 term2 term3 term5 term8"
put f1.txt "$(text 300 101) brandnew zzzfresh aaafirst"
step f1.txt f6.txt -m all -q "term1 brandnew"
put f2.txt ""
step f2.txt -q "term2 aaafirst"
put f3.txt "only three words"
step f3.txt f3.txt f7.txt -q "only words term4"
put f0.txt "$(text 600 202)"
step f0.txt f1.txt -q "term0 term10 term20 term30 term40 word60"
step -q "term1"
endCases
