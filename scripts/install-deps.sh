#!/usr/bin/env bash
# Installs what is missing on Debian 12, skipping what is there.
#   scripts/install-deps.sh          what the build and every test need (scripts/test.sh)
#   scripts/install-deps.sh --scan   only what building and running a scan needs
#                                    (scripts/scan.sh): the toolchain and Wine
# The tests' own from npm go into build/node from tests/package.json:
# playwright-core for the web page's browser test (it drives Debian's
# Chromium and never downloads a browser of its own) and minidump, whose
# prebuilt minidump_stackwalk (Breakpad's processor) reads the server's dumps.
# Chromium, Node.js and those may fail to install without failing the rest:
# the tests that need them then say what is missing and are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

scan_only=""
case "${1:-}" in
    --scan) scan_only=1 ;;
    "") ;;
    *) echo "usage: install-deps.sh [--scan]" >&2; exit 2 ;;
esac

# Building the servers, the scanner and the examples, and running them: the
# cross compilers, CMake and Ninja, nlohmann-json (the scanner's JSON), Wine
# and a display of its own (Xvfb). GoogleTest's sources too: the build cannot
# be configured without them, though a scan builds none of the tests.
scan_packages=(cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
               wine wine64 xvfb googletest nlohmann-json3-dev)
# The tests' besides (screenshots and their compositing, the Python tests,
# the JUnit schema check) and the release archive's zip.
test_packages=(xauth x11-utils xcompmgr imagemagick python3 libxml2-utils zip)
packages=("${scan_packages[@]}")
[ -n "$scan_only" ] || packages+=("${test_packages[@]}")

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

[ -n "$scan_only" ] && exit 0

# The browser test's own, and Node.js with npm to install the tests' npm
# packages. Node.js may come from elsewhere than Debian, with npm inside it;
# Debian's comes without npm.
node_tests_missing() {
    not_installed chromium
    command -v node >/dev/null || echo nodejs
    command -v node >/dev/null && ! command -v npm >/dev/null && echo npm
    return 0
}
for _ in 1 2; do
    mapfile -t missing < <(node_tests_missing)
    [ ${#missing[@]} -eq 0 ] && break
    echo "Installing for the browser and dump tests: ${missing[*]}" >&2
    apt_install "${missing[@]}" || {
        echo "install-deps: ${missing[*]} could not be installed; the tests that need them will be skipped" >&2
        break
    }
done

# Without install scripts: playwright-core has none, and minidump's would
# build Breakpad from its sources (with yarn) where the prebuilt programs it
# ships are all the test runs.
modules="$root/build/node"
if command -v npm >/dev/null &&
   ! { cmp -s "$root/tests/package-lock.json" "$modules/package-lock.json" &&
       [ -f "$modules/node_modules/playwright-core/package.json" ] &&
       [ -f "$modules/node_modules/minidump/package.json" ]; }; then
    echo "Installing playwright-core and minidump into $modules" >&2
    mkdir -p "$modules"
    rm -f "$modules/package-lock.json"
    cp "$root/tests/package.json" "$modules/package.json"
    if ! (cd "$modules" && cp "$root/tests/package-lock.json" . &&
          PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund \
              --loglevel=error); then
        rm -f "$modules/package-lock.json"  # try again next time
        echo "install-deps: playwright-core and minidump could not be installed; the browser test and the dump test will be skipped" >&2
    fi
fi
