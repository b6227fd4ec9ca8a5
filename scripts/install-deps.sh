#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, skipping what is
# there. The web page's browser test needs Chromium, Node.js and
# playwright-core (installed into build/node from tests/package.json; it
# drives Debian's Chromium and never downloads a browser of its own). Those
# may fail to install without failing the rest: the browser test then says
# what is missing and is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
          wine wine64 xvfb xauth x11-utils xcompmgr imagemagick python3 googletest nlohmann-json3-dev
          zip libxml2-utils)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=""
apt_install() {
    if [ -z "$updated" ]; then
        $sudo apt-get update -q
        updated=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@"
}
not_installed() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
    done
}

mapfile -t missing < <(not_installed "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    apt_install "${missing[@]}"
fi

# The browser test's own. Node.js may come from elsewhere than Debian, with
# npm inside it; Debian's comes without npm.
browser_test_missing() {
    not_installed chromium
    command -v node >/dev/null || echo nodejs
    command -v node >/dev/null && ! command -v npm >/dev/null && echo npm
    return 0
}
for _ in 1 2; do
    mapfile -t missing < <(browser_test_missing)
    [ ${#missing[@]} -eq 0 ] && break
    echo "Installing for the browser test: ${missing[*]}" >&2
    apt_install "${missing[@]}" || {
        echo "install-deps: ${missing[*]} could not be installed; the browser test will be skipped" >&2
        break
    }
done

modules="$root/build/node"
if command -v npm >/dev/null &&
   ! { cmp -s "$root/tests/package-lock.json" "$modules/package-lock.json" &&
       [ -f "$modules/node_modules/playwright-core/package.json" ]; }; then
    echo "Installing playwright-core into $modules" >&2
    mkdir -p "$modules"
    rm -f "$modules/package-lock.json"
    cp "$root/tests/package.json" "$modules/package.json"
    if ! (cd "$modules" && cp "$root/tests/package-lock.json" . &&
          PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error); then
        rm -f "$modules/package-lock.json"  # try again next time
        echo "install-deps: playwright-core could not be installed; the browser test will be skipped" >&2
    fi
fi
