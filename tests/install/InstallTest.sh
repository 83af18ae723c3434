#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what a user then has: the
# programs, their manual pages and the sample stop words where packagers put
# them, a trawl-index that builds what Trawl builds, the search page's programs and files, a search program that runs the
# Trawl of its own prefix wherever that prefix is moved, a manual that man
# renders without warnings, and manuals that name every option, exit
# status and file that the installed programs show.
# Usage: InstallTest.sh BUILD_DIR SOURCE_DIR. Exit 77: skipped.
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/Trawl" ] || fail "bin/Trawl is not installed"
for program in Trawl trawl-index; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  cmp "$source/$program.1" "$prefix/share/man/man1/$program.1" ||
    fail "share/man/man1/$program.1 is not its manual page"
done
cmp "$source/examples/stopwords.txt" "$prefix/share/trawl/stopwords.txt" ||
  fail "share/trawl/stopwords.txt is not the sample list"
cmp "$source/packaging/copyright" "$prefix/share/doc/trawl/copyright" ||
  fail "share/doc/trawl/copyright is not the licence notice"

# The installed program, run as the manual says: stop words copied into the
# working directory.
work=$tmp/work
mkdir "$work"
cp "$prefix/share/trawl/stopwords.txt" "$work/"
printf 'the vector space model\n' >"$work/a.txt"
out=$(cd "$work" && "$prefix/bin/Trawl" -h /d/ -q 'the vector' a.txt)
grep -qF '<td><a href="/d/a.txt">a.txt</a></td>' <<<"$out" ||
  fail "installed Trawl gave no result row: $out"
grep -qF 'Tokenized query: [ vector]' <<<"$out" ||
  fail "installed stop words were not applied: $out"
# An unreadable collection is set aside as .corrupt by the next store.
printf 'not a collection\n' >"$work/collection_porter_stopwords.col"
(cd "$work" && "$prefix/bin/Trawl" a.txt >/dev/null)
status=0
usage=$("$prefix/bin/Trawl") || status=$?

# The installed trawl-index, on two workers, writes what Trawl wrote in the
# same run; its bad -j is a usage error.
for program in Trawl trawl-index; do
  mkdir "$tmp/$program"
  cp "$work/stopwords.txt" "$work/a.txt" "$tmp/$program/"
done
printf 'a space of vectors\n' >"$tmp/Trawl/b.txt"
cp "$tmp/Trawl/b.txt" "$tmp/trawl-index/"
expected=$(cd "$tmp/Trawl" && "$prefix/bin/Trawl" -q vector a.txt b.txt a.txt)
out=$(cd "$tmp/trawl-index" &&
  "$prefix/bin/trawl-index" -j 2 -q vector a.txt b.txt a.txt)
[ "$out" = "$expected" ] ||
  fail "installed trawl-index wrote '$out', Trawl '$expected'"
cmp "$tmp/Trawl/collection_porter_stopwords.col" \
  "$tmp/trawl-index/collection_porter_stopwords.col" ||
  fail "installed trawl-index stored another collection than Trawl"
indexStatus=0
indexUsage=$("$prefix/bin/trawl-index" -j 0 a.txt) || indexStatus=$?
[ "$indexStatus" = 255 ] && grep -qF '   -j ' <<<"$indexUsage" ||
  fail "trawl-index -j 0 exited with $indexStatus: $indexUsage"

# The search page: programs in lib/cgi-bin/, the page's files and a server
# configuration that names where they were installed.
for program in trawl-search trawl-document; do
  [ -x "$prefix/lib/cgi-bin/$program" ] || fail "lib/cgi-bin/$program is not installed"
done
web=$prefix/share/trawl/web
for file in index.html style.css favicon.svg; do
  cmp "$source/src/web/$file" "$web/$file" ||
    fail "share/trawl/web/$file is not the page's $file"
done
grep -qF "var.trawl_web = \"$web\"" "$web/lighttpd.conf" &&
  grep -qF "var.trawl_cgi_dir = \"$prefix/lib/cgi-bin\"" "$web/lighttpd.conf" &&
  grep -qF 'alias.url = (' "$web/lighttpd.conf" ||
  fail "share/trawl/web/lighttpd.conf does not name the installed files"

# The programs as the web server runs them, with nothing in the environment
# but the request and the collection: moved elsewhere after the install,
# trawl-search still finds the Trawl beside it.
site=$tmp/site
mkdir -p "$site/docs"
cp "$prefix/share/trawl/stopwords.txt" "$site/"
printf 'the vector space model\n' >"$site/docs/a.txt"
(cd "$site" && "$prefix/bin/Trawl" docs/a.txt >/dev/null)
moved=$tmp/moved
mv "$prefix" "$moved"
cgi() { env -i REQUEST_METHOD=GET TRAWL_COLLECTION="$site" "$@"; }
page=$(cgi QUERY_STRING='q=vector' "$moved/lib/cgi-bin/trawl-search" 2>&1)
grep -qF 'Status: 200 OK' <<<"$page" &&
  grep -qF '<td><a href="/docs/a.txt">docs/a.txt</a></td>' <<<"$page" ||
  fail "the moved trawl-search did not run its own Trawl: $page"
page=$(cgi QUERY_STRING='q=vector' TRAWL_PROGRAM="$tmp/absent" \
  "$moved/lib/cgi-bin/trawl-search" 2>/dev/null)
grep -qF 'Status: 500' <<<"$page" && ! grep -qF "$tmp" <<<"$page" ||
  fail "TRAWL_PROGRAM was not obeyed, or the page shows a server path: $page"
page=$(cgi REQUEST_URI=/docs/a.txt SCRIPT_NAME=/docs \
  "$moved/lib/cgi-bin/trawl-document")
[ "$page" = $'Status: 200 OK\r
Content-Type: text/plain; charset=utf-8\r
X-Content-Type-Options: nosniff\r
Content-Security-Policy: sandbox; default-src \'none\'\r
\r
the vector space model' ] || fail "trawl-document did not serve docs/a.txt: $page"
mv "$moved" "$prefix"

if ! command -v man >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "Installing man-db to check the manual page"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends man-db >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null 2>&1 &&
        apt-get install -y -q --no-install-recommends man-db >/dev/null 2>&1; } ||
      true
  fi
  if ! command -v man >/dev/null; then
    echo "SKIP: man is not installed and could not be installed (apt-get" \
      "install man-db); the manual page was not checked"
    exit 77
  fi
fi
# checkManual PROGRAM USAGE STATUS: PROGRAM's installed manual renders
# without warnings and has an entry for every option of its usage text
# USAGE, for the exit status 0 and STATUS, and for every file the runs
# above left in $work.
checkManual() {
  local page=$prefix/share/man/man1/$1.1 warnings manual options option code
  warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $1.1: $warnings"
  manual=$(MANWIDTH=250 man "$page" 2>/dev/null)
  # A section's lines, read whole before grep looks at them: grep -q that
  # stops at its match would leave sed writing into a closed pipe, a
  # failure under pipefail whenever sed is not done by then.
  section() { sed -n "/^$1\$/,/^[A-Z]/p" <<<"$manual"; }

  # Every option of the usage text has an entry of its own.
  options=$(sed -n 's/^   -\([a-z]\).*/\1/p' <<<"$2")
  [ -n "$options" ] || fail "no options found in the usage text of $1"
  for option in $options; do
    grep -qE "^ {7}-$option( |\$)" <<<"$(section OPTIONS)" ||
      fail "OPTIONS of $1.1 has no entry for -$option"
  done
  for code in 0 "$3"; do
    grep -qE "^ {7}$code( |\$)" <<<"$(section "EXIT STATUS")" ||
      fail "EXIT STATUS of $1.1 has no entry for $code"
  done
  # Every file that the runs above left, by its name or its suffix.
  for file in "$work"/*; do
    name=${file##*/}
    case $name in
      a.txt | stopwords.txt) continue ;;
      collection_porter_stopwords.col) entry=$name ;;
      collection_porter_stopwords.col.*) entry=collection${name#*.col} ;;
      *) fail "unexpected file $name" ;;
    esac
    grep -qF "$entry" <<<"$(section FILES)" ||
      fail "FILES of $1.1 does not name $entry"
  done
}
checkManual Trawl "$usage" "$status"
checkManual trawl-index "$indexUsage" "$indexStatus"
[ -e "$work/collection_porter_stopwords.col.corrupt" ] ||
  fail "no .corrupt file was left to check"
echo "installed layout and manual page: ok"
