#!/usr/bin/env bash
# Installs what is missing, builds both servers and the scanner, and scans
# under Wine: the given DLLs and folders (Linux paths), or with none, the
# bundled example plug-ins. Options for vessimar-scan go before the paths,
# e.g. scripts/scan.sh --json results.json --html report.html ~/vst
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in x64 x86; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
done

# Wine sees the Linux file system as drive Z:.
to_windows() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

args=(--server-x86 "$(to_windows build/x86/bin/VessimarScanServer.x86.exe)")
case " $* " in
    *" --dumps "*) ;;
    # Crash dumps where a Linux user finds them, not inside the Wine prefix.
    *) dumps="build/scan-dumps/$(date +%Y%m%d-%H%M%S)"; mkdir -p "$dumps"
       args+=(--dumps "$(to_windows "$dumps")") ;;
esac
while [ $# -gt 0 ]; do
    case "$1" in
        --json|--html|--cache|--dumps|--server-x64|--server-x86)
            args+=("$1" "$(to_windows "$2")"); shift 2 ;;
        -j|--jobs|-t|--timeout|--max-time|--dialog-wait)
            args+=("$1" "$2"); shift 2 ;;
        -*)
            args+=("$1"); shift ;;
        *)
            args+=("$(to_windows "$1")"); shift ;;
    esac
done
# A prefix without its 32-bit half runs no 32-bit server: Wine would take
# its time to fail each start (a minute where 32-bit Wine is emulated), so
# 32-bit plug-ins are set aside instead of scanned.
exec scripts/with-wine.sh build/x64/wineprefix bash -c '
    if [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
        echo "scan.sh: this Wine prefix runs no 32-bit programs, so 32-bit plug-ins are set aside, not scanned (--all lists them)" >&2
        set -- --skip-x86 "$@"
    fi
    exec /usr/lib/wine/wine64 build/x64/bin/vessimar-scan.exe "$@"' scan "${args[@]}"
