# What the end-to-end scripts share, sourced by each. A script runs
# cases: each sets $case, calls fail for what is wrong and pass once it is
# through. A script that needs what this machine lacks (root, a tool) skips
# with status 77, which CTest shows as skipped, but fails where every case
# must run (TRAWL_NO_SKIP=1, as CI sets it as root).
ran=0
failed=0
fail() {
  echo "FAILED: $case: $*"
  failed=$(( failed + 1 ))
}
pass() {
  echo "ok: $case"
  ran=$(( ran + 1 ))
}
skipAll() {
  if [[ ${TRAWL_NO_SKIP:-} == 1 ]]; then
    echo "FAILED: skipped where every case must run (TRAWL_NO_SKIP): $*"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
# runIn DIR COMMAND...: the status and output of COMMAND run in DIR.
runIn() {
  status=0
  out=$(cd "$1" && shift && "$@") || status=$?
}
# Parts of a script that could not run here count skipped; endCases then
# fails where every case must run, and otherwise where any case failed.
skipped=0
endCases() {
  if (( skipped > 0 )) && [[ ${TRAWL_NO_SKIP:-} == 1 ]]; then
    echo "FAILED: cases were skipped where every case must run (TRAWL_NO_SKIP)"
    exit 1
  fi
  (( failed == 0 ))
}

# preloadFor TRAWL LIBRARY: what LD_PRELOAD must hold for LIBRARY to load
# into TRAWL. A sanitized program needs its runtime first.
preloadFor() {
  local runtime
  runtime=$(ldd "$1" | awk '/libasan/ { print $3 }')
  echo "${runtime:+$runtime:}$2"
}

# storeDocuments DIR: in DIR/docs, thirty documents of 4,000 words drawn from
# 30,000 (an 800 KB collection), and DIR/new.txt, which changes the lines of
# every 40th word but those from w18000 to w27999 (10,000 lines, 270 KB, one
# run of copied lines) and adds lines before them.
storeDocuments() {
  mkdir "$1/docs"
  awk -v dir="$1/docs" 'BEGIN {
    srand(11)
    for (f = 0; f < 30; f++) {
      name = sprintf("%s/d%02d.txt", dir, f)
      for (l = 0; l < 400; l++) {
        line = ""
        for (w = 0; w < 10; w++) line = line sprintf("w%05d ", int(rand() * 30000))
        print line > name
      }
    }
  }'
  awk 'BEGIN {
    for (i = 0; i < 30000; i += 40) if (i < 18000 || i >= 28000) printf "w%05d ", i
    for (i = 0; i < 60; i++) printf "n%03d ", i
    print ""
  }' >"$1/new.txt"
}
