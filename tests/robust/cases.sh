# The bookkeeping of the end-to-end scripts, sourced by each. A script runs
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
