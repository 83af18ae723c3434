#!/usr/bin/env bash
# The installed site as curl sees it: lighttpd with the configuration that
# cmake --install wrote, over a collection whose names hold bytes that UTF-8
# never uses. Every name opens as text from the link Trawl prints for it;
# every answer, lighttpd's own error pages among them, carries nosniff and a
# Content-Security-Policy; a FIFO or a device under docs/ is refused without
# being opened (inotify shows what was opened). The device needs root to
# make: skipped otherwise, a failure under TRAWL_NO_SKIP=1.
#   tests/web/server_test.sh PREFIX     (tests/web/run.sh runs it)
set -euo pipefail
source "$(dirname "$0")/../robust/cases.sh"
prefix=$(realpath "${1:?usage: server_test.sh PREFIX}")
conf=$prefix/share/trawl/web/lighttpd.conf

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
col=$work/collection
mkdir -p "$col/docs"
cp "$prefix/share/trawl/stopwords.txt" "$col/"
# A document for every byte a name of Trawl's may hold: all but NUL, '/',
# LF and CR. Among them 0xC0, 0xC1 and 0xF5 to 0xFF, bytes UTF-8 never
# uses, which lighttpd refuses by default. Each holds a word of its own.
bytes=()
for code in $(seq 1 255); do
  case $code in 10 | 13 | 47) continue ;; esac
  byte=$(printf %02x "$code")
  bytes+=("$byte")
  printf 'byte w%s\n' "$byte" >"$col/docs/n$(printf "\\x$byte")x.txt"
done
(cd "$col" && "$prefix/bin/Trawl" docs/* >/dev/null)

# Starts lighttpd with configuration $1 over $col; sets $port. Another
# process may take the port between the choice and the bind: then another.
start() {
  local attempt log
  for attempt in 1 2 3 4 5; do
    port=$(( 20000 + RANDOM % 20000 ))
    log=$work/lighttpd.$port.log
    TRAWL_COLLECTION=$col TRAWL_PORT=$port lighttpd -D -f "$1" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
      kill -0 "${pids[-1]}" 2>/dev/null || break
      sleep 0.05
    done
    grep -qi 'in use' "$log" || { cat "$log"; return 1; }
  done
  return 1
}
start "$conf"
base=http://127.0.0.1:$port

# get TARGET [CURL-ARGS...]: the answer's status line and headers in
# $work/headers, its body in $work/body, its status in $status.
get() {
  local target=$1
  shift
  status=$(curl -s --path-as-is --max-time 20 -D "$work/headers" \
    -o "$work/body" -w '%{http_code}' "$@" "$base$target") || true
  tr -d '\r' <"$work/headers" >"$work/headers.lf"
}
# The value of header $1 in the last answer, one line per occurrence.
header() {
  grep -i "^$1:" "$work/headers.lf" | sed 's/^[^:]*: *//' || true
}

sandbox="sandbox; default-src 'none'"
page="default-src 'self'; script-src 'none'; object-src 'none'; base-uri 'none'"
# checkHeaders POLICY [WHAT]: nosniff once, and exactly that policy once.
checkHeaders() {
  [[ $(header X-Content-Type-Options) == nosniff ]] ||
    fail "${2:-}X-Content-Type-Options: '$(header X-Content-Type-Options)'"
  [[ $(header Content-Security-Policy) == "$1" ]] ||
    fail "${2:-}Content-Security-Policy: '$(header Content-Security-Policy)'"
}

# Every name opens from the link Trawl prints for it, as text, byte for byte.
case="every name Trawl indexes opens from its result link, in a sandbox"
before=$failed
for byte in "${bytes[@]}"; do
  link=$(cd "$col" && "$prefix/bin/Trawl" -h / -q "w$byte" |
    LC_ALL=C grep -ao 'href="[^"]*"' | LC_ALL=C sed 's/^href="//; s/"$//')
  if [[ $link != /docs/* || $link == *$'\n'* ]]; then
    fail "byte 0x$byte: Trawl printed the links '$link'"
    continue
  fi
  get "$link"
  [[ $status == 200 ]] || fail "byte 0x$byte: $link answered $status"
  [[ $(cat "$work/body") == "byte w$byte" ]] ||
    fail "byte 0x$byte: $link sent: $(head -c 60 "$work/body")"
  [[ $(header Content-Type) == 'text/plain; charset=utf-8' ]] ||
    fail "byte 0x$byte: Content-Type: $(header Content-Type)"
  checkHeaders "$sandbox" "byte 0x$byte: "
done
(( failed > before )) || pass

# The answers of the site, each with the status and the policy it must
# carry: the pages their own, the documents and every error page a sandbox.
# A request without Host, with an unknown method or a header too long never
# reaches lighttpd's modules but for the one that sets these headers.
long=$(head -c 70000 /dev/zero | tr '\0' a)
answers=(
  "the page|/|200|page"
  "the style sheet|/style.css|200|page"
  "the icon|/favicon.svg|200|page"
  "a search|/search?q=byte|200|page"
  "a query that is not text|/search?q=%00|400|page"
  "a document|/docs/n%80x.txt|200|sandbox"
  "trawl-document's 404|/docs/absent.txt|404|sandbox"
  "lighttpd's 404|/docs|404|sandbox"
  "lighttpd's 403|/stopwords.txt|403|sandbox"
  "lighttpd's 403 for the header script|/headers.lua|403|sandbox"
  "trawl-document's 405|/docs/n%80x.txt -X POST -d x|405|sandbox"
  "lighttpd's 400 for a request without Host|/ -H Host:|400|sandbox"
  "lighttpd's 400 for a target that is no path|/ --request-target a|400|sandbox"
  "lighttpd's 501 for an unknown method|/ -X BREW|501|sandbox"
  "lighttpd's 431 for a header too long|/ -H X-Long:$long|431|sandbox"
)
for answer in "${answers[@]}"; do
  IFS='|' read -r name target expected policy <<<"$answer"
  case="$name answers $expected with nosniff and its policy"
  before=$failed
  read -r -a request <<<"$target"
  get "${request[@]}"
  [[ $status == "$expected" ]] || fail "${request[0]} answered $status"
  if [[ $policy == page ]]; then policy=$page; else policy=$sandbox; fi
  checkHeaders "$policy"
  (( failed > before )) || pass
done

# lighttpd's 500, when a program cannot run: a configuration whose
# trawl-document is not executable.
case="lighttpd's 500 answers with nosniff and a sandbox"
before=$failed
mkdir "$work/cgi"
cp "$prefix"/lib/cgi-bin/trawl-{search,document} "$work/cgi/"
chmod a-x "$work/cgi/trawl-document"
sed "s|^var.trawl_cgi_dir = .*|var.trawl_cgi_dir = \"$work/cgi\"|" "$conf" \
  >"$work/broken.conf"
served=$base
start "$work/broken.conf"
base=http://127.0.0.1:$port
get /docs/n%80x.txt
[[ $status == 500 ]] || fail "a program that cannot run answered $status"
checkHeaders "$sandbox"
(( failed > before )) || pass
base=$served

# What the server opens under docs/ while answering a request: the names of
# the IN_OPEN events of names there, one a line.
opened() {
  python3 - "$col/docs" curl -s --max-time 20 -o /dev/null \
    -w '%{http_code}\n' "$base$1" <<'EOF'
import ctypes, os, struct, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK)
IN_OPEN = 0x20
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_OPEN) < 0:
    sys.exit('inotify: ' + os.strerror(ctypes.get_errno()))
sys.stdout.write(subprocess.run(sys.argv[2:], stdout=subprocess.PIPE,
                                check=True, text=True).stdout)
try:
    events = os.read(fd, 65536)
except BlockingIOError:
    events = b''
at = 0
while at < len(events):
    _, mask, _, size = struct.unpack_from('iIII', events, at)
    name = events[at + 16:at + 16 + size].rstrip(b'\0')
    if name:  # Not docs/ itself.
        sys.stdout.flush()
        sys.stdout.buffer.write(b'opened ' + name + b'\n')
    at += 16 + size
EOF
}

# The watch sees a document opened: what it does not see was not opened.
case="inotify sees trawl-document open a document"
before=$failed
answer=$(opened /docs/n%80x.txt)
[[ $answer == $'200\nopened n\x80x.txt' ]] || fail "saw: $answer"
(( failed > before )) || pass

mkfifo "$col/docs/fifo"
specials=(fifo)
if [[ $(id -u) == 0 ]] && mknod "$col/docs/null" c 1 3 2>/dev/null; then
  specials+=(null)
else
  echo "SKIPPED a device node under docs/: making one needs root (mknod)"
  skipped=$(( skipped + 1 ))
fi
for special in "${specials[@]}"; do
  case="docs/$special is refused at once without being opened"
  before=$failed
  start=$SECONDS
  answer=$(opened "/docs/$special")
  # A FIFO opened for reading would wait for a writer.
  (( SECONDS - start < 10 )) || fail "the answer took $(( SECONDS - start )) s"
  [[ $answer == 404 ]] || fail "answered or opened: $answer"
  (( failed > before )) || pass
done

echo "$ran site case(s) passed, $failed failed, $skipped skipped"
endCases
