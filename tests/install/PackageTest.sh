#!/usr/bin/env bash
# Builds the Debian package from a configured build, checks it with lintian,
# installs it with apt-get (which brings in its dependencies), runs the
# installed Trawl, trawl-index and search program once each, and removes
# the package again. It changes the system: run it as root, as CI does.
# Usage: PackageTest.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "the package test installs a package: run it as root"

export DEBIAN_FRONTEND=noninteractive
missing=()
command -v file >/dev/null || missing+=(file)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v lintian >/dev/null || missing+=(lintian)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

rm -f "$build"/trawl_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/trawl_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package"
deb=${debs[0]}
# Everything that must be in it, with the dependencies dpkg-shlibdeps found.
contents=$(dpkg-deb -c "$deb")
for file in /usr/bin/Trawl /usr/share/man/man1/Trawl.1.gz \
  /usr/bin/trawl-index /usr/share/man/man1/trawl-index.1.gz \
  /usr/share/trawl/stopwords.txt /usr/lib/cgi-bin/trawl-search \
  /usr/lib/cgi-bin/trawl-document /usr/share/trawl/web/index.html \
  /usr/share/trawl/web/style.css /usr/share/trawl/web/favicon.svg \
  /usr/share/trawl/web/lighttpd.conf /usr/share/doc/trawl/copyright \
  /usr/share/doc/trawl/changelog.gz; do
  grep -qE " \\.$file\$" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' ||
  fail "the package depends on no C library: $(dpkg-deb -f "$deb" Depends)"
lintian --fail-on error "$deb" ||
  fail "lintian found errors"

tmp=$(mktemp -d)
cleanup() {
  if dpkg -s trawl >/dev/null 2>&1; then apt-get remove -y -q trawl >/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
apt-get install -y -q "$deb" >/dev/null
mkdir "$tmp/docs"
cp /usr/share/trawl/stopwords.txt "$tmp/"
printf 'the vector space model\n' >"$tmp/docs/a.txt"
out=$(cd "$tmp" && /usr/bin/Trawl -h / -q vector docs/a.txt)
grep -qF '<td><a href="/docs/a.txt">docs/a.txt</a></td>' <<<"$out" ||
  fail "the installed Trawl gave no result row: $out"
# trawl-index over the same file in a directory of its own, on two workers.
mkdir "$tmp/index"
cp -r "$tmp/stopwords.txt" "$tmp/docs" "$tmp/index/"
indexOut=$(cd "$tmp/index" && /usr/bin/trawl-index -j 2 -h / -q vector docs/a.txt)
[ "$indexOut" = "$out" ] ||
  fail "the installed trawl-index wrote '$indexOut', Trawl '$out'"
page=$(env -i REQUEST_METHOD=GET QUERY_STRING='q=vector' TRAWL_COLLECTION="$tmp" \
  /usr/lib/cgi-bin/trawl-search)
grep -qF 'Status: 200 OK' <<<"$page" &&
  grep -qF '<td><a href="/docs/a.txt">docs/a.txt</a></td>' <<<"$page" ||
  fail "the installed trawl-search did not run the installed Trawl: $page"
apt-get remove -y -q trawl >/dev/null
[ ! -e /usr/bin/Trawl ] && [ ! -e /usr/bin/trawl-index ] &&
  [ ! -e /usr/lib/cgi-bin/trawl-search ] ||
  fail "removing the package left its programs"
echo "Debian package: built, lintian-clean, installed, run and removed: ok"
