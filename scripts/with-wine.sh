#!/usr/bin/env bash
# Runs a command inside a Wine environment owned by this script: its own
# prefix, its own Xvfb display and a persistent wineserver. Whatever it
# started is stopped on exit.
#   scripts/with-wine.sh PREFIX_DIR COMMAND [ARGS...]
set -euo pipefail

prefix=$(realpath -m "$1")
shift
mkdir -p "$prefix"

xvfb_pid=""
cleanup() {
    local rc=$?
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    exit $rc
}
trap cleanup EXIT INT TERM

# A display number nobody else uses.
display=""
for n in $(seq 91 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || { echo "with-wine: no free X display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "with-wine: Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$display"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them and there is no network.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset WINEARCH

wineserver -p
if [ ! -f "$prefix/system.reg" ]; then
    echo "with-wine: creating Wine prefix $prefix" >&2
fi
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
# A process dying outside our own crash filter must not open a debugger dialog.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1
# Xvfb runs no window manager: windows Wine hands to one wait two seconds for
# an answer that never comes whenever they are hidden or destroyed.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1
"$@"
