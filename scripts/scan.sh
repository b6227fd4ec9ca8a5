#!/usr/bin/env bash
# Installs what is missing for a scan, builds both servers, the scanner and
# the examples, and scans under Wine. Options for vessimar-scan go before the
# paths, e.g.
#   scripts/scan.sh --json results.json --html report.html ~/vst
#   scripts/scan.sh --prefix ~/.wine [options] [PATH...]
# Without a prefix it runs in our own prefix (build/x64/wineprefix, owned by
# with-wine.sh) and scans the given DLLs and folders (Linux paths), or with
# none, the bundled example plug-ins.
# With --prefix DIR, or WINEPREFIX set (--prefix wins), it runs in that
# existing Wine prefix through in-prefix.sh, as a guest: the prefix's own
# runtimes and registry, nothing set up or written there by us, our programs
# run from this build tree (Z:). With no path the scanner then searches that
# prefix's standard plug-in folders.
# VSM_SCAN_NO_BUILD=1 skips installing and building: the programs already
# built in build/x64 and build/x86 are used as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine sees the Linux file system as drive Z:.
to_windows() { local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}"; }

prefix=${WINEPREFIX:-}
args=(--server-x86 "$(to_windows build/x86/bin/VessimarScanServer.x86.exe)")
paths=0
no_scan=""
dumps=""
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix)
            [ $# -ge 2 ] || { echo "scan.sh: --prefix needs a folder" >&2; exit 2; }
            prefix=$2; shift 2 ;;
        --prefix=*)
            prefix=${1#--prefix=}; shift ;;
        --dumps)
            dumps=given; args+=("$1" "$(to_windows "$2")"); shift 2 ;;
        --dumps=*)
            dumps=given; args+=(--dumps "$(to_windows "${1#*=}")"); shift ;;
        --json|--html|--cache|--server-x64|--server-x86)
            args+=("$1" "$(to_windows "$2")"); shift 2 ;;
        --json=*|--html=*|--cache=*|--server-x64=*|--server-x86=*)
            args+=("${1%%=*}" "$(to_windows "${1#*=}")"); shift ;;
        -j|--jobs|-t|--timeout|--max-time|--dialog-wait)
            args+=("$1" "$2"); shift 2 ;;
        -h|--help|--version|--list-locations)
            no_scan=1; args+=("$1"); shift ;;
        --)
            shift
            for p in "$@"; do args+=("$(to_windows "$p")"); paths=$((paths + 1)); done
            break ;;
        -*)
            args+=("$1"); shift ;;
        *)
            args+=("$(to_windows "$1")"); paths=$((paths + 1)); shift ;;
    esac
done
# Crash dumps where a Linux user finds them, not inside the Wine prefix.
if [ -z "$dumps" ] && [ -z "$no_scan" ]; then
    dumps="build/scan-dumps/$(date +%Y%m%d-%H%M%S)"
    args+=(--dumps "$(to_windows "$dumps")")
fi

# A prefix that cannot be used is said before anything is built.
if [ -n "$prefix" ]; then
    prefix=$(realpath -m "$prefix")
    scripts/in-prefix.sh --check "$prefix"
    # Our programs and the paths given are reached through drive Z:, which a
    # prefix may have taken away.
    if [ "$(readlink "$prefix/dosdevices/z:" 2>/dev/null)" != / ]; then
        echo "scan.sh: drive Z: of $prefix is not the Linux root folder (/), through which Wine would reach our programs and the paths given" >&2
        exit 2
    fi
fi

# Only what a scan needs is installed and built: both servers, the scanner
# and the bundled examples; scripts/test.sh adds the tests and what they need.
if [ -z "${VSM_SCAN_NO_BUILD:-}" ]; then
    scripts/install-deps.sh --scan
    cmake --preset x64 >/dev/null
    cmake --build --preset x64 --target VessimarScanServer vessimar-scan examples >/dev/null
    cmake --preset x86 >/dev/null
    cmake --build --preset x86 --target VessimarScanServer >/dev/null
fi
if [ -n "$dumps" ] && [ "$dumps" != given ]; then
    mkdir -p "$dumps"
fi

# A prefix without its 32-bit half runs no 32-bit server: Wine would take
# its time to fail each start (a minute where 32-bit Wine is emulated), so
# 32-bit plug-ins are set aside instead of scanned.
run_scanner='
    if [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
        echo "scan.sh: this Wine prefix runs no 32-bit programs, so 32-bit plug-ins are set aside, not scanned (--all lists them)" >&2
        set -- --skip-x86 "$@"
    fi
    exec /usr/lib/wine/wine64 build/x64/bin/vessimar-scan.exe "$@"'

if [ -n "$prefix" ]; then
    # With no path the scanner looks where Windows plug-ins are installed in
    # that prefix.
    exec scripts/in-prefix.sh "$prefix" bash -c "$run_scanner" scan "${args[@]}"
fi
# Our own prefix has no plug-ins installed: with no path, the examples.
if [ "$paths" -eq 0 ] && [ -z "$no_scan" ]; then
    args+=(--examples)
fi
exec scripts/with-wine.sh build/x64/wineprefix bash -c "$run_scanner" scan "${args[@]}"
