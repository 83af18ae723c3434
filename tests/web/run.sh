#!/usr/bin/env bash
# Runs the search page's tests: installs what they need and is missing
# (Debian's chromium, lighttpd with its Lua module, curl and python3,
# playwright-core from npm), builds Trawl and the page's programs, installs
# them into a scratch prefix with cmake --install, checks the installed site
# with curl (server_test.sh) and drives it in chromium.
#   TRAWL_BUILD_DIR   the CMake build to use (default: build/; configured
#                     here if it does not exist)
#   CHROMIUM          the browser (default: chromium on PATH)
#   UPDATE_SCREENSHOT=1 also rewrites docs/search-page.png
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TRAWL_BUILD_DIR:-$root/build}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

missing=()
[ -n "${CHROMIUM:-}" ] || command -v chromium >/dev/null || missing+=(chromium)
{ command -v lighttpd >/dev/null && [ -e /usr/lib/lighttpd/mod_cgi.so ]; } ||
  missing+=(lighttpd)
[ -e /usr/lib/lighttpd/mod_magnet.so ] || missing+=(lighttpd-modules-lua)
command -v curl >/dev/null || missing+=(curl)
command -v python3 >/dev/null || missing+=(python3)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "The browser test needs: ${missing[*]}." \
      "Install them (apt-get install ${missing[*]}) and run it again." >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTRAWL_TESTS=OFF -DTRAWL_BENCHMARKS=OFF
fi
cmake --build "$build" --target Trawl trawl-search trawl-document \
  --parallel "$jobs"
prefix=$build/web-test/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
bash "$root/tests/web/server_test.sh" "$prefix"

cd "$root/tests/web"
version() { node -p "require('./$1').version" 2>/dev/null || true; }
if [ "$(version node_modules/playwright-core/package.json)" != \
  "$(node -p "require('./package-lock.json').packages['node_modules/playwright-core'].version")" ]; then
  npm ci --no-audit --no-fund
fi

# The test stops its own server; should it be killed instead, its whole
# process group goes with it.
export TRAWL_PREFIX="$prefix" TRAWL_WEB_OUT="$build/web-test"
setsid --wait timeout 600 node --test search.test.mjs &
test_pid=$!
trap 'kill -TERM -- "-$test_pid" 2>/dev/null || true' EXIT INT TERM
status=0
wait "$test_pid" || status=$?
trap - EXIT INT TERM
exit "$status"
