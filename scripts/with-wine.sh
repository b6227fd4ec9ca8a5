#!/usr/bin/env bash
# Runs a command inside a Wine environment owned by this script: its own
# prefix, its own Xvfb display and a persistent wineserver. Whatever it
# started is stopped on exit.
#   scripts/with-wine.sh PREFIX_DIR COMMAND [ARGS...]
# VSM_WINE_32BIT=1 keeps the prefix's 32-bit half: for running 32-bit programs.
set -euo pipefail

prefix=$(realpath -m "$1")
shift
mkdir -p "$prefix"

xvfb_pid=""
desktop_pid=""
paused_binfmt=""
cleanup() {
    local rc=$?
    [ -n "$paused_binfmt" ] && echo 1 > "$paused_binfmt"
    # The desktop's starter first: after a short command it may not have
    # reached the wineserver yet, and reaching it after the -k below it would
    # start a new one, with a desktop of its own that never ends.
    # (Polled, not waited for: bash's wait on it reports a process it has no
    # record of.)
    if [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null; then
        for _ in $(seq 1 50); do
            kill -0 "$desktop_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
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
# No Mono or Gecko installers (nothing here needs them, and there is no network),
# and no desktop menu entries.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# Always a 64-bit prefix: its services run natively even where 32-bit
# programs go through emulation.
export WINEARCH=win64
loader=/usr/lib/wine/wine64

wineserver -p
# Set up once: under emulation every process start costs a minute.
if [ ! -f "$prefix/.vsm-ready" ]; then
    echo "with-wine: setting up Wine prefix $prefix" >&2
    # Where 32-bit programs run through qemu, a new 64-bit prefix would set up
    # its 32-bit half under emulation too (many minutes); ours never runs one.
    binfmt=/proc/sys/fs/binfmt_misc/qemu-i386
    if [ -z "${VSM_WINE_32BIT:-}" ] && [ -w "$binfmt" ] && grep -q '^enabled' "$binfmt"; then
        echo 0 > "$binfmt"
        paused_binfmt=$binfmt
    fi
    $loader wineboot -i </dev/null >/dev/null 2>&1 || true
    $loader regedit /S "$(dirname "$(realpath "$0")")/wine-settings.reg" >/dev/null 2>&1
    if [ -n "$paused_binfmt" ]; then
        echo 1 > "$paused_binfmt"
        paused_binfmt=""
    fi
    touch "$prefix/.vsm-ready"
else
    # Start the prefix's background services now (set-up above starts them
    # too), with their output going nowhere: started by the first test
    # instead, they would inherit its output pipe and hold CTest waiting for
    # it until the time-out.
    $loader wineboot </dev/null >/dev/null 2>&1 || true
fi
# The desktop's process likewise: wineboot leaves it to the first program
# that needs a desktop, whose standard error it would keep open for as long
# as any other test runs. Started here it outlives every test.
$loader explorer.exe /desktop </dev/null >/dev/null 2>&1 &
desktop_pid=$!
"$@"
