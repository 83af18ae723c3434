#!/usr/bin/env bash
# An exception raised while trawl-index's threads index a file (here, memory
# exhausted under a limit on the address space, while a file of five million
# distinct words is counted) comes out at that file's turn: after the lines
# of the files before it, as Trawl's does at that file, with Trawl's status,
# and nothing is stored.
#   tests/robust/worker_exception.sh TRAWL TRAWL_INDEX
set -euo pipefail
source "$(dirname "$0")/cases.sh"
usage="usage: worker_exception.sh TRAWL TRAWL_INDEX"
trawl=$(realpath "${1:?$usage}")
index=$(realpath "${2:?$usage}")
stopWords=$(cd "$(dirname "$0")/../../examples" && pwd)/stopwords.txt

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'alpha beta\n' > a.txt
printf 'gamma delta\n' > b.txt
printf 'epsilon\n' > c.txt
seq -f 'zq%.0f' 1 5000000 > huge.txt

# run DIR LIMIT CMD...: CMD over the four files in DIR, made afresh, under
# LIMIT KiB of address space; its output and status in DIR/out. Threads'
# stacks are as large as the stack's limit, which is set (where the hard
# limit allows it), so that the room they take is the same wherever the
# test runs.
run() {
  local dir=$1 limit=$2
  shift 2
  rm -rf "$dir"
  mkdir "$dir"
  cp "$stopWords" a.txt b.txt c.txt "$dir/"
  ln huge.txt "$dir/huge.txt"
  (
    cd "$dir"
    set +e
    (
      ulimit -S -s 8192 2> /dev/null
      ulimit -v "$limit" && exec "$@" a.txt b.txt huge.txt c.txt
    ) > out 2>&1
    echo "status $?" >> out
  )
}

# The smallest of these limits under which Trawl indexes the first two
# files and fails at the large one: trawl-index must fail there too.
case="a limit under which Trawl fails at the large file"
limit=
for each in 160000 200000 240000 280000 320000; do
  run trawl "$each" "$trawl"
  if grep -q '^Indexing b.txt \.\.\. Done' trawl/out &&
    grep -q '^Indexing huge.txt \.\.\. Caught non-TrawlException' trawl/out; then
    limit=$each
    break
  fi
done
if [[ -z $limit ]]; then
  fail "no limit made Trawl fail at the large file"
  cat trawl/out
  exit 1
fi
pass

# Two and three workers enter the terms on the main thread; eight in four
# parts, on threads of their own.
for workers in 2 3 8; do
  case="-j $workers under $limit KiB"
  run index "$limit" "$index" -j "$workers"
  cmp -s index/out trawl/out ||
    fail "its output: $(diff index/out trawl/out | head -5)"
  [[ ! -e index/collection_porter_stopwords.col ]] ||
    fail "it stored a collection"
  pass
done

endCases
